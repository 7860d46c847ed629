import { readonly, ref, shallowReadonly, shallowRef } from 'vue'
import { getStats, getTradeLog } from '@/backend/commands'
import type { TradeRecord, TradeStats } from '@/backend/types'
import { pollEvery } from './poll'

export const TRADE_LOG_POLL_MS = 10000
export const TRADE_LOG_LIMIT = 200

const trades = shallowRef<readonly TradeRecord[]>([])
const stats = shallowRef<TradeStats | null>(null)
const isLoading = ref(false)
let polling = false

// Both reads run together and are stored together; a failure blanks that value until the
// next good read.
async function refresh(): Promise<void> {
  isLoading.value = true
  const [log, summary] = await Promise.allSettled([getTradeLog(TRADE_LOG_LIMIT), getStats()])
  trades.value = log.status === 'fulfilled' ? log.value : []
  stats.value = summary.status === 'fulfilled' ? summary.value : null
  isLoading.value = false
}

export function useTradeLog() {
  if (!polling) {
    polling = true
    pollEvery(TRADE_LOG_POLL_MS, refresh)
  }
  return {
    trades: shallowReadonly(trades),
    stats: shallowReadonly(stats),
    isLoading: readonly(isLoading),
    refresh,
  }
}
