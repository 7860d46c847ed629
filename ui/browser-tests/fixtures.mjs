// Recorded result shapes of the backend commands the dashboard reads.
export const fixtures = {
  agentAddress: '0x2222222222222222222222222222222222222222',
  newAgentAddress: '0x3333333333333333333333333333333333333333',
  // The browser-test build's wallet signs with a fixed development key; this is its address.
  testAccount: '0x70997970C51812dc3A010C7d01b50e0d17dc79C8',
  snapshot: {
    timestamp: 1797422400000000,
    rsi14_1m: 61.23,
    rsi14_5m: 55.5,
    rsi14_15m: 48.04,
    rsi14_30m: 50,
    amro: 0.12,
    vpin: 0.4213,
    obi: -0.1234,
    cdm: 0.0567,
    wfi: 1.5,
    flow_imbalance: 0.25,
    smart_money: null,
    volatility_regime: 'Medium',
    trend_filter: 'StructuralUp',
    direction: 'Long',
    quality: 3,
    leading_pts: 3,
    position_state: 'open',
    position_direction: 'Long',
    entry_price: 96850.25,
    favorable_bps: 12.34,
    last_price: 96970.1,
    equity: 10234.567,
  },
  trades: [
    {
      entry_time: 1797418800000000,
      exit_time: 1797420600000000,
      direction: 'long',
      entry_price: 96500.0,
      exit_price: 96720.5,
      size_btc: 0.01,
      notional: 965.0,
      pnl: 2.2,
      fees: 0.4,
      exit_reason: 'take_profit',
      setup_pattern: 'absorption',
      confidence: 'high',
      coin: 'BTC',
    },
    {
      entry_time: 1797411600000000,
      exit_time: 1797413400000000,
      direction: 'short',
      entry_price: 97100.0,
      exit_price: 97410.0,
      size_btc: 0.01,
      notional: 971.0,
      pnl: -3.1,
      fees: 0.4,
      exit_reason: 'stop_loss',
      setup_pattern: null,
      confidence: null,
      coin: 'BTC',
    },
  ],
  stats: { win_rate: 0.5, avg_win: 2.2, avg_loss: -3.1, profit_factor: 0.7096774193548387, total_pnl: -0.9, trade_count: 2 },
  prices: { BTC: 97012.5, ETH: 3420.1, SOL: 188.2, kPEPE: 0.0125, 'xyz:TSLA': 252.0 },
  indicatorRow: {
    ts: 0,
    rsi14_1m: 50,
    rsi14_5m: 50,
    rsi14_15m: 50,
    rsi14_30m: 50,
    amro_value: 0,
    cdm_normalized: 0,
    cdm_momentum: 0,
    vpin_rolling: 0,
    obi_weighted_imbalance: 0,
    wfi_smart_flow: 0,
    flow_imb_1m: 0,
    spread_bps: 1.2,
    funding_zscore: null,
  },
}

// A full trade log: `count` closed trades an hour apart, alternating long wins and short losses.
export function tradeLog(count) {
  const [win, loss] = fixtures.trades
  return Array.from({ length: count }, (_, i) => {
    const entry_time = win.entry_time - i * 3600e6
    return { ...(i % 2 === 0 ? win : loss), entry_time, exit_time: entry_time + 1800e6 }
  })
}
