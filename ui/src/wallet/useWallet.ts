import { computed, ref } from 'vue'
import { useConnect, useConnection, useConnectors, useDisconnect } from '@wagmi/vue'

const WALLET_KEY_PREFIXES = ['wagmi', 'wc@']

// Shown where a connect error goes when the build carries no WalletConnect connector.
const NO_WALLET_CONNECTION =
  'This build has no wallet connection: it was built without a WalletConnect project id (see README)'

export function truncateAddress(address: string | undefined | null): string {
  if (!address) return ''
  return `${address.slice(0, 6)}...${address.slice(-4)}`
}

function removeKeys(prefixes: string[]): void {
  try {
    const storage = window.localStorage
    for (let i = storage.length - 1; i >= 0; i--) {
      const key = storage.key(i)
      if (key !== null && prefixes.some((prefix) => key.startsWith(prefix))) storage.removeItem(key)
    }
  } catch {
    // Storage errors leave the keys; the library's own state still changed.
  }
}

// Stale pairings make a new WalletConnect session hang; each connect starts clean.
export function clearWalletConnectKeys(): void {
  removeKeys(['wc@'])
}

export function useWallet() {
  const connection = useConnection()
  const connectors = useConnectors()
  const { connect, error: libraryError, isPending: isConnecting } = useConnect()
  const { disconnect: disconnectMutation } = useDisconnect()
  const missingConnector = ref(false)

  function openConnectModal(): void {
    clearWalletConnectKeys()
    const walletConnect = connectors.value.find((connector) => connector.type === 'walletConnect')
    if (!walletConnect) {
      console.error('[useWallet] walletConnect connector not found')
      missingConnector.value = true
      return
    }
    try {
      connect({ connector: walletConnect })
    } catch (error) {
      console.error('[useWallet] connect failed', error)
    }
  }

  return {
    address: connection.address,
    isConnected: connection.isConnected,
    connector: connection.connector,
    chainId: connection.chainId,
    status: connection.status,
    truncatedAddress: computed(() => truncateAddress(connection.address.value)),
    isConnecting,
    connectError: computed(() => (missingConnector.value ? new Error(NO_WALLET_CONNECTION) : libraryError.value)),
    openConnectModal,
    disconnect: () => {
      disconnectMutation()
      removeKeys(WALLET_KEY_PREFIXES)
    },
  }
}
