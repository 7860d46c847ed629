// JSON-RPC endpoints of the wallet library's chains are build settings; without one a chain
// uses its standard public endpoint. Relative settings (tests) resolve against the page.
const SETTINGS: Record<number, string | undefined> = {
  42161: import.meta.env.VITE_RPC_ARBITRUM_ONE,
  421614: import.meta.env.VITE_RPC_ARBITRUM_SEPOLIA,
  1: import.meta.env.VITE_RPC_ETHEREUM,
  11155111: import.meta.env.VITE_RPC_SEPOLIA,
}

export function rpcUrl(chainId: number): string | undefined {
  const setting = SETTINGS[chainId]
  if (!setting) return undefined
  return new URL(setting, window.location.href).href
}
