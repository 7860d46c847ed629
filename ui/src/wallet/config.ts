// The wallet library's configuration for the saved network: its own Arbitrum chain first.
import { createConfig, http, injected, type CreateConnectorFn } from '@wagmi/vue'
import { walletConnect } from '@wagmi/vue/connectors'
import type { Chain } from 'viem'
import { arbitrum, arbitrumSepolia, mainnet, sepolia } from 'viem/chains'
import { testConnectors } from '#test-connectors'
import { rpcUrl } from './rpc'
import type { NetworkName } from '@/backend/types'

export function walletChains(network: NetworkName): readonly [Chain, ...Chain[]] {
  return network === 'testnet'
    ? [arbitrumSepolia, sepolia, mainnet, arbitrum]
    : [arbitrum, mainnet, arbitrumSepolia]
}

// The WalletConnect cloud project id and the icon shown in the wallet are build settings; a
// build without a project id offers no WalletConnect pairing.
const PROJECT_ID = import.meta.env.VITE_WALLETCONNECT_PROJECT_ID
const ICON_URL = import.meta.env.VITE_WALLETCONNECT_ICON_URL

function walletConnectConnectors(): CreateConnectorFn[] {
  if (!PROJECT_ID) return []
  return [
    walletConnect({
      projectId: PROJECT_ID,
      showQrModal: true,
      metadata: {
        name: 'Tarnwell',
        description: 'Automated Hyperliquid trading engine',
        url: window.location.origin,
        icons: ICON_URL ? [ICON_URL] : [],
      },
    }),
  ]
}

export function createWalletConfig(network: NetworkName) {
  const chains = walletChains(network)
  return createConfig({
    chains,
    // Test builds put their local-key wallet (of the WalletConnect type) ahead of the real one.
    connectors: [injected(), ...testConnectors(), ...walletConnectConnectors()],
    // One balance read per chain gains nothing from multicall batching; plain eth_getBalance
    // works with every endpoint.
    batch: { multicall: false },
    transports: Object.fromEntries(chains.map((chain) => [chain.id, http(rpcUrl(chain.id))])),
  })
}
