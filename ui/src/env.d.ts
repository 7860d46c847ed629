/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_EXCHANGE_API_MAINNET?: string
  readonly VITE_EXCHANGE_API_TESTNET?: string
  readonly VITE_RPC_ARBITRUM_ONE?: string
  readonly VITE_RPC_ARBITRUM_SEPOLIA?: string
  readonly VITE_RPC_ETHEREUM?: string
  readonly VITE_RPC_SEPOLIA?: string
  readonly VITE_API_WALLET_DOCS_URL?: string
  readonly VITE_WALLETCONNECT_PROJECT_ID?: string
  readonly VITE_WALLETCONNECT_ICON_URL?: string
}

interface ImportMeta {
  readonly env: ImportMetaEnv
}

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
