// Per-network constants of the interface, fixed once per page load from the saved network.
import type { Chain } from 'viem'
import { arbitrum, arbitrumSepolia } from 'viem/chains'
import type { NetworkName } from '@/backend/types'

export const NETWORK_STORAGE_KEY = 'tarnwell:network'

export interface NetworkSettings {
  chain: Chain
  usdcAddress: `0x${string}`
  hlBridgeAddress: `0x${string}`
  hlApiBase: string
  hlChainName: 'Mainnet' | 'Testnet'
  signatureChainId: string
  signatureChainIdDecimal: number
}

// The exchange's HTTP API bases are build settings; tests point them at a local fake.
const MAINNET_API = import.meta.env.VITE_EXCHANGE_API_MAINNET || 'https://api.hyperliquid.xyz'
const TESTNET_API = import.meta.env.VITE_EXCHANGE_API_TESTNET || 'https://api.hyperliquid-testnet.xyz'

export const NETWORK_SETTINGS: Record<NetworkName, NetworkSettings> = {
  mainnet: {
    chain: arbitrum,
    usdcAddress: '0xaf88d065e77c8cC2239327C5EDb3A432268e5831',
    hlBridgeAddress: '0x2Df1c51E09aECF9cacB7bc98cB1742757f163dF7',
    hlApiBase: MAINNET_API,
    hlChainName: 'Mainnet',
    signatureChainId: '0xa4b1',
    signatureChainIdDecimal: 42161,
  },
  testnet: {
    chain: arbitrumSepolia,
    usdcAddress: '0x75faf114eafb1bdbe2f0316df893fd58ce46aa4d',
    hlBridgeAddress: '0x08cfc1B6b2dCF36A1480b99353A354AA8AC56f89',
    hlApiBase: TESTNET_API,
    hlChainName: 'Testnet',
    signatureChainId: '0x66eee',
    signatureChainIdDecimal: 421614,
  },
}

// Anything but the exact texts (or unreadable storage) means mainnet.
export function readSavedNetwork(storage: Pick<Storage, 'getItem'> | undefined): NetworkName {
  try {
    const value = storage?.getItem(NETWORK_STORAGE_KEY)
    return value === 'testnet' || value === 'mainnet' ? value : 'mainnet'
  } catch {
    return 'mainnet'
  }
}

function safeLocalStorage(): Storage | undefined {
  try {
    return window.localStorage
  } catch {
    return undefined
  }
}

export const SAVED_NETWORK: NetworkName = readSavedNetwork(safeLocalStorage())
export const IS_TESTNET = SAVED_NETWORK === 'testnet'
export const CURRENT_SETTINGS: NetworkSettings = NETWORK_SETTINGS[SAVED_NETWORK]
