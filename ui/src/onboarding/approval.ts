// The exchange's agent approval: EIP-712 typed data signed by the user's wallet and the
// "/exchange" request that carries it.
import { CURRENT_SETTINGS, type NetworkSettings } from '@/network/settings'

export const MIN_DEPOSIT = 10
export const DEFAULT_DEPOSIT = 100
export const USDC_DECIMALS = 6
export const BALANCE_POLL_MS = 10000

export const APPROVE_AGENT_TYPES = {
  'HyperliquidTransaction:ApproveAgent': [
    { name: 'hyperliquidChain', type: 'string' },
    { name: 'agentAddress', type: 'address' },
    { name: 'agentName', type: 'string' },
    { name: 'nonce', type: 'uint64' },
  ],
} as const

export function approveAgentTypedData(agentAddress: `0x${string}`, nonce: number, settings: NetworkSettings = CURRENT_SETTINGS) {
  return {
    domain: {
      name: 'HyperliquidSignTransaction',
      version: '1',
      chainId: settings.signatureChainIdDecimal,
      verifyingContract: '0x0000000000000000000000000000000000000000' as const,
    },
    types: APPROVE_AGENT_TYPES,
    primaryType: 'HyperliquidTransaction:ApproveAgent' as const,
    message: { hyperliquidChain: settings.hlChainName, agentAddress, agentName: '', nonce: BigInt(nonce) },
  }
}

export function approveAgentAction(agentAddress: string, nonce: number, settings: NetworkSettings = CURRENT_SETTINGS) {
  return {
    type: 'approveAgent',
    hyperliquidChain: settings.hlChainName,
    signatureChainId: settings.signatureChainId,
    agentAddress,
    agentName: '',
    nonce,
  }
}

export interface Signature {
  r: string
  s: string
  v: number
}

// Wallets write the recovery byte as 0/1 or 27/28; the exchange expects 27/28.
export function splitSignature(hex: string): Signature {
  const body = hex.startsWith('0x') ? hex.slice(2) : hex
  const v = Number.parseInt(body.slice(128, 130), 16)
  return { r: '0x' + body.slice(0, 64), s: '0x' + body.slice(64, 128), v: v < 27 ? v + 27 : v }
}

export async function postExchangeAction(action: unknown, nonce: number, signature: Signature): Promise<ExchangeReply> {
  const text = JSON.stringify({ action, nonce, signature, vaultAddress: null })
  console.log('[hyperliquid] submit action', text)
  const response = await fetch(CURRENT_SETTINGS.hlApiBase.replace(/\/$/, '') + '/exchange', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: text,
  })
  const reply = (await response.json()) as ExchangeReply
  console.log('[hyperliquid] response', response.status, reply)
  if (!response.ok) throw new Error(`Hyperliquid exchange request failed: ${response.status} ${JSON.stringify(reply)}`)
  return reply
}

export interface ExchangeReply {
  status: string
  response?: unknown
}

export function approvalRejectionText(reply: ExchangeReply): string {
  const detail = JSON.stringify(reply.response)
  if (detail?.includes('Must deposit before performing actions')) {
    return 'Hyperliquid requires a deposit before authorizing an agent. Please deposit USDC to your Hyperliquid account first, then try again.'
  }
  return `Hyperliquid rejected the approval: ${detail}`
}

export function signingFailureText(message: string): string {
  return message.includes('User rejected') || message.includes('rejected')
    ? 'Signature rejected. You can try again — this is free.'
    : message
}

// The deposit amount in USDC units, or null when it is below the minimum or not a number.
export function depositUnits(amountText: string): bigint | null {
  const amount = Number(amountText.trim() === '' ? Number.NaN : amountText)
  if (!Number.isFinite(amount) || amount < MIN_DEPOSIT) return null
  return BigInt(Math.round(amount * 10 ** USDC_DECIMALS))
}
