// A main universe of many markets with their contexts, as the exchange's metaAndAssetCtxs has
// it, in falling volume: BTC, ETH, SOL, then C003, C004, … Serves it from the fake exchange.
export function manyMarkets(count) {
  const names = Array.from({ length: count }, (_, i) => (i < 3 ? ['BTC', 'ETH', 'SOL'][i] : `C${String(i).padStart(3, '0')}`))
  const basePrice = (i) => 0.01 * 1.05 ** i
  const universe = names.map((name, i) => ({ name, szDecimals: 2, maxLeverage: 3 + (i % 48) }))
  const contexts = names.map((_, i) => ({
    midPx: String(basePrice(i)),
    prevDayPx: String(basePrice(i) * 0.98),
    funding: '0.0000125',
    dayNtlVlm: String(1e6 * (count - i)),
    openInterest: String(1000 + i),
  }))
  return { names, universe, contexts }
}

export function serveMarkets(exchange, { universe, contexts }) {
  const answerInfo = exchange.answerInfo.bind(exchange)
  exchange.answerInfo = (body) => {
    if (body.type === 'meta') return { universe }
    if (body.type === 'perpDexs') return [null]
    if (body.type === 'metaAndAssetCtxs' && body.dex === undefined) return [{ universe }, contexts]
    return answerInfo(body)
  }
  return () => {
    exchange.answerInfo = answerInfo
  }
}
