// Stand-ins for the exchange's HTTP interface ("/info" market lists and account values,
// "/exchange" agent approval) and for a JSON-RPC node of the wallet's chains, in the real
// message shapes. A USDC transfer to the exchange's bridge credits the sender's account.
import {
  decodeFunctionData,
  erc20Abi,
  keccak256,
  parseTransaction,
  recoverTransactionAddress,
  recoverTypedDataAddress,
  serializeSignature,
} from 'viem'

const MAIN_UNIVERSE = [
  { name: 'BTC', szDecimals: 5, maxLeverage: 40 },
  { name: 'ETH', szDecimals: 4, maxLeverage: 25 },
  { name: 'SOL', szDecimals: 2, maxLeverage: 20 },
  { name: 'OLDCOIN', szDecimals: 0, maxLeverage: 3, isDelisted: true },
  { name: 'kPEPE', szDecimals: 0, maxLeverage: 10 },
]
const MAIN_CONTEXTS = [
  { midPx: '97000.5', prevDayPx: '95000.0', funding: '0.0000125', dayNtlVlm: '2500000000.0', openInterest: '30000.0' },
  { midPx: '3412.25', prevDayPx: '3500.0', funding: '-0.00002', dayNtlVlm: '900000000.0', openInterest: '400000.0' },
  { midPx: '187.4', prevDayPx: '180.0', funding: '0.00001', dayNtlVlm: '300000000.0', openInterest: '2000000.0' },
  { midPx: '0.5', prevDayPx: '0.5', funding: '0.0', dayNtlVlm: '10.0', openInterest: '1.0' },
  { midPx: '0.012345', prevDayPx: '0.0', funding: '0.00003', dayNtlVlm: '5000000.0', openInterest: '90000000.0' },
]
const DEX_UNIVERSE = { xyz: [{ name: 'xyz:TSLA', szDecimals: 2, maxLeverage: 10 }] }
const DEX_CONTEXTS = {
  xyz: [{ midPx: '251.3', prevDayPx: '250.0', funding: '0.00001', dayNtlVlm: '1200000.0', openInterest: '5000.0' }],
}

// Mainnet values of the interface's network settings.
const USDC = '0xaf88d065e77c8cc2239327c5edb3a432268e5831'
const BRIDGE = '0x2df1c51e09aecf9cacb7bc98cb1742757f163df7'
const ARBITRUM_ONE = 42161

const APPROVE_AGENT_TYPES = {
  'HyperliquidTransaction:ApproveAgent': [
    { name: 'hyperliquidChain', type: 'string' },
    { name: 'agentAddress', type: 'address' },
    { name: 'agentName', type: 'string' },
    { name: 'nonce', type: 'uint64' },
  ],
}

export class FakeExchange {
  constructor() {
    this.reset()
  }

  reset() {
    this.perps = new Map() // user (lower case) -> account value
    this.transactions = new Map() // hash -> {raw, from, chainId, to, call}
    this.nonces = new Map()
    this.approvals = []
    this.requests = []
  }

  fund(user, value) {
    this.perps.set(user.toLowerCase(), value)
  }

  answerInfo(body) {
    this.requests.push(body)
    switch (body.type) {
      case 'meta':
        return { universe: MAIN_UNIVERSE }
      case 'perpDexs':
        return [null, { name: 'xyz', fullName: 'XYZ markets' }, { name: 'broken' }]
      case 'metaAndAssetCtxs':
        if (body.dex === undefined) return [{ universe: MAIN_UNIVERSE }, MAIN_CONTEXTS]
        if (body.dex in DEX_UNIVERSE) return [{ universe: DEX_UNIVERSE[body.dex] }, DEX_CONTEXTS[body.dex]]
        return undefined
      case 'clearinghouseState': {
        const value = this.perps.get(String(body.user).toLowerCase()) ?? 0
        return { marginSummary: { accountValue: value.toFixed(2), totalNtlPos: '0.0', totalRawUsd: value.toFixed(2), totalMarginUsed: '0.0' }, assetPositions: [] }
      }
      case 'spotClearinghouseState':
        return { balances: [{ coin: 'USDC', token: 0, total: '0.0', hold: '0.0', entryNtl: '0.0' }] }
      default:
        return undefined
    }
  }

  // Verifies the user's EIP-712 approval the way the exchange does: the signer recovered from
  // the typed data must be an account that has deposited.
  async answerExchange(body) {
    const { action, nonce, signature } = body
    if (action?.type !== 'approveAgent') return { status: 400, body: { status: 'err', response: 'unsupported action' } }
    const signer = await recoverTypedDataAddress({
      domain: {
        name: 'HyperliquidSignTransaction',
        version: '1',
        chainId: Number.parseInt(action.signatureChainId, 16),
        verifyingContract: '0x0000000000000000000000000000000000000000',
      },
      types: APPROVE_AGENT_TYPES,
      primaryType: 'HyperliquidTransaction:ApproveAgent',
      message: {
        hyperliquidChain: action.hyperliquidChain,
        agentAddress: action.agentAddress,
        agentName: action.agentName,
        nonce: BigInt(action.nonce),
      },
      signature: serializeSignature({ r: signature.r, s: signature.s, v: BigInt(signature.v) }),
    })
    if (action.nonce !== nonce) return { status: 200, body: { status: 'err', response: 'nonce mismatch' } }
    if (!((this.perps.get(signer.toLowerCase()) ?? 0) > 0)) {
      return { status: 200, body: { status: 'err', response: `Must deposit before performing actions. User: ${signer.toLowerCase()}` } }
    }
    this.approvals.push({ signer, agent: action.agentAddress, chain: action.hyperliquidChain })
    return { status: 200, body: { status: 'ok', response: { type: 'default' } } }
  }

  async answerRpc(chainId, request) {
    const reply = (result) => ({ jsonrpc: '2.0', id: request.id, result })
    const hex = (n) => '0x' + n.toString(16)
    switch (request.method) {
      case 'eth_chainId':
        return reply(hex(chainId))
      case 'eth_blockNumber':
        return reply('0x10')
      case 'eth_getBalance':
        return reply('0x1bc16d674ec80000') // 2 ETH
      case 'eth_getTransactionCount':
        return reply(hex(this.nonces.get(String(request.params[0]).toLowerCase()) ?? 0))
      case 'eth_sendRawTransaction': {
        const raw = request.params[0]
        const tx = parseTransaction(raw)
        const from = (await recoverTransactionAddress({ serializedTransaction: raw })).toLowerCase()
        const hash = keccak256(raw)
        const call = decodeFunctionData({ abi: erc20Abi, data: tx.data })
        this.nonces.set(from, (this.nonces.get(from) ?? 0) + 1)
        this.transactions.set(hash, { from, chainId: tx.chainId, to: tx.to.toLowerCase(), call })
        if (tx.chainId === ARBITRUM_ONE && tx.to.toLowerCase() === USDC && call.functionName === 'transfer' && call.args[0].toLowerCase() === BRIDGE) {
          this.fund(from, (this.perps.get(from) ?? 0) + Number(call.args[1]) / 1e6)
        }
        return reply(hash)
      }
      case 'eth_getTransactionReceipt': {
        const tx = this.transactions.get(request.params[0])
        if (!tx) return reply(null)
        return reply({
          transactionHash: request.params[0],
          transactionIndex: '0x0',
          blockHash: '0x' + '11'.repeat(32),
          blockNumber: '0x10',
          from: tx.from,
          to: tx.to,
          cumulativeGasUsed: '0x5208',
          gasUsed: '0x5208',
          effectiveGasPrice: '0x3b9aca00',
          contractAddress: null,
          logs: [],
          logsBloom: '0x' + '00'.repeat(256),
          status: '0x1',
          type: '0x2',
        })
      }
      default:
        return { jsonrpc: '2.0', id: request.id, error: { code: -32601, message: `method ${request.method} not supported` } }
    }
  }
}
