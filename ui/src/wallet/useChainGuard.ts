import { watch } from 'vue'
import { useConnection, useSwitchChain } from '@wagmi/vue'
import { CURRENT_SETTINGS } from '@/network/settings'

export const CHAIN_SWITCH_DELAY_MS = 500

// Asks an extension wallet on a foreign chain to move to the network's chain. WalletConnect
// sessions are left alone; the library reports its own failures.
export function useChainGuard(): void {
  const { isConnected, chainId, connector } = useConnection()
  const { switchChain } = useSwitchChain()
  let pending: ReturnType<typeof setTimeout> | undefined
  watch(
    [isConnected, chainId, connector],
    ([connected, chain, active]) => {
      clearTimeout(pending)
      if (!connected || chain === CURRENT_SETTINGS.chain.id || !active || active.type === 'walletConnect') return
      pending = setTimeout(() => switchChain({ chainId: CURRENT_SETTINGS.chain.id }), CHAIN_SWITCH_DELAY_MS)
    },
    { immediate: true },
  )
}
