import { ref, shallowRef, watch, type Ref } from 'vue'
import { getCandleHistory, getIndicatorHistory } from '@/backend/commands'
import { errorText } from '@/bridge/client'
import type { Candle, IndicatorRecord } from '@/backend/types'

export const CHART_INTERVALS = ['1m', '5m', '15m', '30m', '1h', '4h', '8h', '1d'] as const
export type ChartInterval = (typeof CHART_INTERVALS)[number]

// Look-back per interval, in hours; "8h" gets its own window so it shows 180 candles rather
// than the six that the 48-hour default would give.
export const LOOKBACK_HOURS: Record<string, number> = {
  '1m': 4,
  '5m': 24,
  '15m': 48,
  '30m': 96,
  '1h': 168,
  '4h': 672,
  '8h': 1440,
  '1d': 2160,
}
export const DEFAULT_LOOKBACK_HOURS = 48

export function lookbackHours(interval: string): number {
  return LOOKBACK_HOURS[interval] ?? DEFAULT_LOOKBACK_HOURS
}

export function useChartData(coin: Ref<string>, interval: Ref<string>) {
  const candles = shallowRef<Candle[]>([])
  const indicators = shallowRef<IndicatorRecord[]>([])
  const loading = ref(false)
  const error = ref<string | null>(null)
  let latest = 0

  // The chart empties as soon as the choice changes, since what it showed belongs to the
  // previous coin or interval. Answers may land out of order; only the newest request may
  // fill the lists. A failure of either read leaves both empty and says why.
  async function refresh(): Promise<void> {
    const c = coin.value
    const i = interval.value
    if (!c || !i) return
    const request = ++latest
    const hours = lookbackHours(i)
    candles.value = []
    indicators.value = []
    loading.value = true
    error.value = null
    const [candleAnswer, indicatorAnswer] = await Promise.allSettled([
      getCandleHistory(c, i, hours),
      getIndicatorHistory(hours, c),
    ])
    if (request !== latest) return
    if (candleAnswer.status === 'rejected') error.value = errorText(candleAnswer.reason)
    else if (indicatorAnswer.status === 'rejected') error.value = errorText(indicatorAnswer.reason)
    else {
      candles.value = candleAnswer.value
      indicators.value = indicatorAnswer.value
    }
    loading.value = false
  }

  watch([coin, interval], () => void refresh(), { immediate: true })

  return { candles, indicators, loading, error, refresh }
}
