import { readonly, ref } from 'vue'
import { CURRENT_SETTINGS, IS_TESTNET, NETWORK_STORAGE_KEY, SAVED_NETWORK } from './settings'

const WALLET_KEY_PREFIXES = ['wagmi', 'wc@']

// Stores the choice, drops the wallet library's remembered sessions and reloads; any storage
// failure stops before the reload.
export function setNetwork(
  network: string,
  storage: Storage = window.localStorage,
  reload: () => void = () => window.location.reload(),
): void {
  try {
    storage.setItem(NETWORK_STORAGE_KEY, network)
    for (let i = storage.length - 1; i >= 0; i--) {
      const key = storage.key(i)
      if (key !== null && WALLET_KEY_PREFIXES.some((prefix) => key.startsWith(prefix))) {
        storage.removeItem(key)
      }
    }
  } catch (error) {
    console.error('[network] failed to switch network', error)
    return
  }
  reload()
}

const network = ref(SAVED_NETWORK)

export function useNetwork() {
  return {
    network: readonly(network),
    isTestnet: IS_TESTNET,
    currentChain: CURRENT_SETTINGS.chain,
    config: CURRENT_SETTINGS,
    setNetwork: (next: string) => setNetwork(next),
    toggle: () => setNetwork(IS_TESTNET ? 'mainnet' : 'testnet'),
    IS_TESTNET,
  }
}
