import { shallowReadonly, shallowRef } from 'vue'
import { listen } from '@/bridge/client'
import type { PriceMap } from '@/backend/types'

// Shallow on purpose: a push replaces the whole map of a few hundred coins every second or so.
const prices = shallowRef<Readonly<PriceMap>>({})
let subscribed = false

export function useMarketPrices() {
  if (!subscribed) {
    subscribed = true
    listen<PriceMap>('market-prices', (payload) => {
      prices.value = payload ?? {}
    }).catch((error) => console.error('[useMarketPrices] listen failed:', error))
  }
  return { prices: shallowReadonly(prices) }
}
