// The exchange's page on API wallets (a build setting).
export const API_WALLET_DOCS_URL =
  import.meta.env.VITE_API_WALLET_DOCS_URL || 'https://hyperliquid.gitbook.io/hyperliquid-docs/trading/api-wallets'
