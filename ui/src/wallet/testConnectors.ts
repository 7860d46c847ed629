// Browser-test builds only (the production build resolves this module to an empty list): a
// wallet of the WalletConnect type that signs with a local test key and sends its
// transactions to the chain's configured JSON-RPC endpoint.
import { createConnector, type CreateConnectorFn } from '@wagmi/vue'
import { fromHex, getAddress, numberToHex, type EIP1193RequestFn, type Hex } from 'viem'
import { privateKeyToAccount } from 'viem/accounts'
import { rpcUrl } from './rpc'

// A throwaway development key; it must never hold value.
const TEST_KEY: Hex = '0x59c6995e998f97a5a0044966f0945389dc9e86dae88c7a8412f4603b6b78690d'
const account = privateKeyToAccount(TEST_KEY)

async function rpc(chainId: number, method: string, params: unknown[] = []): Promise<unknown> {
  const url = rpcUrl(chainId)
  if (!url) throw new Error(`no JSON-RPC endpoint for chain ${chainId}`)
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method, params }),
  })
  const reply = (await response.json()) as { result?: unknown; error?: { message: string } }
  if (reply.error) throw new Error(reply.error.message)
  return reply.result
}

interface TransactionRequest {
  to: Hex
  data?: Hex
  value?: Hex
  gas?: Hex
}

function localKeyWallet(): CreateConnectorFn {
  let chainId = 0
  let connected = false
  return createConnector((config) => {
    const provider = {
      request: (async ({ method, params }: { method: string; params?: unknown[] }) => {
        switch (method) {
          case 'eth_accounts':
          case 'eth_requestAccounts':
            return connected || method === 'eth_requestAccounts' ? [account.address] : []
          case 'eth_chainId':
            return numberToHex(chainId)
          case 'wallet_switchEthereumChain':
            chainId = fromHex((params![0] as { chainId: Hex }).chainId, 'number')
            config.emitter.emit('change', { chainId })
            return null
          case 'eth_signTypedData_v4':
            return account.signTypedData(JSON.parse(params![1] as string))
          case 'personal_sign':
            return account.signMessage({ message: { raw: params![0] as Hex } })
          case 'eth_sendTransaction': {
            const tx = params![0] as TransactionRequest
            const nonce = (await rpc(chainId, 'eth_getTransactionCount', [account.address, 'pending'])) as Hex
            const raw = await account.signTransaction({
              type: 'eip1559',
              chainId,
              to: tx.to,
              data: tx.data,
              value: tx.value ? BigInt(tx.value) : 0n,
              nonce: fromHex(nonce, 'number'),
              gas: tx.gas ? BigInt(tx.gas) : 200_000n,
              maxFeePerGas: 1_000_000_000n,
              maxPriorityFeePerGas: 1_000_000n,
            })
            return rpc(chainId, 'eth_sendRawTransaction', [raw])
          }
          default:
            return rpc(chainId, method, params ?? [])
        }
      }) as EIP1193RequestFn,
    }
    return {
      id: 'walletConnect',
      name: 'Test Wallet',
      type: 'walletConnect',
      // Starts on a foreign chain, as a phone wallet often does, so the tests see the
      // interface move it to the network's chain before a transfer.
      async setup() {
        chainId = config.chains[config.chains.length - 1]!.id
      },
      async connect(parameters) {
        if (parameters?.chainId) chainId = parameters.chainId
        connected = true
        return { accounts: [getAddress(account.address)], chainId } as never
      },
      async disconnect() {
        connected = false
      },
      async getAccounts() {
        return [getAddress(account.address)]
      },
      async getChainId() {
        return chainId
      },
      async getProvider() {
        return provider
      },
      // A remembered session comes back after a reload unless the user disconnected.
      async isAuthorized() {
        const recent = await config.storage?.getItem('recentConnectorId')
        const disconnected = await config.storage?.getItem(`${this.id}.disconnected` as never)
        return recent === this.id && !disconnected
      },
      async switchChain({ chainId: next }) {
        const chain = config.chains.find((candidate) => candidate.id === next)
        if (!chain) throw new Error(`chain ${next} is not configured`)
        chainId = next
        config.emitter.emit('change', { chainId })
        return chain
      },
      onAccountsChanged(accounts) {
        config.emitter.emit('change', { accounts: accounts.map((a) => getAddress(a)) })
      },
      onChainChanged(chain) {
        config.emitter.emit('change', { chainId: Number(chain) })
      },
      async onDisconnect() {
        connected = false
        config.emitter.emit('disconnect')
      },
    }
  })
}

export const TEST_ACCOUNT = account.address

export function testConnectors(): CreateConnectorFn[] {
  return [localKeyWallet()]
}
