import { shallowReadonly, shallowRef } from 'vue'
import { useConfig } from '@wagmi/vue'
import { getBalance, getConnection, watchConnection } from '@wagmi/vue/actions'
import { formatUnits } from 'viem'
import { sepolia } from 'viem/chains'
import { checkBalance } from '@/backend/commands'
import { accountValue, fetchAccountState } from '@/market/account'
import { CURRENT_SETTINGS, IS_TESTNET } from '@/network/settings'

export interface EthBalance {
  label: string
  value: string
  symbol: string
}

const ETH_ENTRIES = [
  { label: `ETH ${CURRENT_SETTINGS.chain.name}`, chainId: CURRENT_SETTINGS.chain.id },
  ...(IS_TESTNET ? [{ label: 'ETH Sepolia L1', chainId: sepolia.id }] : []),
]

const usdc = shallowRef<number | null>(null)
const eth = shallowRef<EthBalance[]>([])
const hl = shallowRef<number | null>(null)
let started = false

function parseNumber(text: unknown): number | null {
  const value = Number.parseFloat(String(text))
  return Number.isFinite(value) ? value : null
}

type WalletConfig = ReturnType<typeof useConfig>

// Each balance fails on its own; none clears the others.
async function load(config: WalletConfig, address: `0x${string}` | undefined, connected: boolean): Promise<void> {
  if (!connected || !address) {
    usdc.value = null
    hl.value = null
    eth.value = []
    return
  }
  const [wallet, native, exchange] = await Promise.all([
    checkBalance(address)
      .then((answer) => parseNumber(answer.balance))
      .catch(() => null),
    Promise.all(
      ETH_ENTRIES.map((entry) =>
        getBalance(config, { address, chainId: entry.chainId as never })
          .then((balance) => ({ label: entry.label, value: formatUnits(balance.value, balance.decimals), symbol: balance.symbol }))
          .catch(() => ({ label: entry.label, value: '—', symbol: '' })),
      ),
    ),
    fetchAccountState(address)
      .then(accountValue)
      .catch(() => null),
  ])
  usdc.value = wallet
  eth.value = native
  hl.value = exchange
}

// Page-wide: the first badge subscribes, and the subscription outlives that badge.
export function useWalletBalances() {
  if (!started) {
    started = true
    const config = useConfig()
    const initial = getConnection(config)
    void load(config, initial.address, initial.isConnected)
    watchConnection(config, {
      onChange(next, previous) {
        if (next.address !== previous.address || next.isConnected !== previous.isConnected) {
          void load(config, next.address, next.isConnected)
        }
      },
    })
  }
  return { usdc: shallowReadonly(usdc), eth: shallowReadonly(eth), hl: shallowReadonly(hl) }
}

export function formatUsdc(value: number | null): string {
  if (value === null) return '—'
  return value.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 })
}

export function formatEth(value: string): string {
  const number = Number.parseFloat(value)
  if (!Number.isFinite(number)) return '—'
  if (number < 0.0001) return '<0.0001'
  return number.toFixed(4)
}
