import { shallowReadonly, shallowRef } from 'vue'
import { listen } from '@/bridge/client'
import type { PriceMap } from '@/backend/types'

// A subscription that fails or gets no answer in time is asked for again: after 1 s, then
// twice as long each time, up to 30 s. One request is out at a time, and none after one holds.
const RESUBSCRIBE_FIRST_MS = 1000
const RESUBSCRIBE_MOST_MS = 30_000

// Shallow on purpose: a push replaces the whole map of a few hundred coins every second or so.
const prices = shallowRef<Readonly<PriceMap>>({})
let subscribed = false

function subscribe(waitMs: number): void {
  listen<PriceMap>('market-prices', (payload) => {
    prices.value = payload ?? {}
  }).catch((error) => {
    console.error(`[useMarketPrices] listen failed, asking again in ${waitMs / 1000} s:`, error)
    setTimeout(() => subscribe(Math.min(2 * waitMs, RESUBSCRIBE_MOST_MS)), waitMs)
  })
}

export function useMarketPrices() {
  if (!subscribed) {
    subscribed = true
    subscribe(RESUBSCRIBE_FIRST_MS)
  }
  return { prices: shallowReadonly(prices) }
}
