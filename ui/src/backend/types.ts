// Shapes of the backend's command results. Numbers the backend could not write as finite
// floats arrive as null.
export type Num = number | null

export interface EngineStatus {
  running: boolean
  signal_only: boolean
  coin: string
  uptime_secs: number
}

export interface LiveSnapshot {
  timestamp: number
  rsi14_1m: Num
  rsi14_5m: Num
  rsi14_15m: Num
  rsi14_30m: Num
  amro: Num
  vpin: Num
  obi: Num
  cdm: Num
  wfi: Num
  flow_imbalance: Num
  smart_money: Num
  volatility_regime: string
  trend_filter: string
  direction: string
  quality: number
  leading_pts: number
  position_state: string
  position_direction: string
  entry_price: Num
  favorable_bps: Num
  last_price: Num
  equity: Num
}

export interface TradeRecord {
  entry_time: number
  exit_time: number
  direction: string
  entry_price: Num
  exit_price: Num
  size_btc: Num
  notional: Num
  pnl: Num
  fees: Num
  exit_reason: string
  setup_pattern: string | null
  confidence: string | null
  coin: string
}

export interface TradeStats {
  win_rate: Num
  avg_win: Num
  avg_loss: Num
  profit_factor: Num
  total_pnl: Num
  trade_count: number
}

export interface Candle {
  time: number
  open: Num
  high: Num
  low: Num
  close: Num
  volume: Num
}

export interface IndicatorRecord {
  ts: number
  rsi14_1m: Num
  rsi14_5m: Num
  rsi14_15m: Num
  rsi14_30m: Num
  amro_value: Num
  cdm_normalized: Num
  cdm_momentum: Num
  vpin_rolling: Num
  obi_weighted_imbalance: Num
  wfi_smart_flow: Num
  flow_imb_1m: Num
  spread_bps: Num
  funding_zscore: Num
}

export interface GeneratedWallet {
  address: string
}

export interface WalletBalance {
  balance: string
}

export type NetworkName = 'mainnet' | 'testnet'
export type PriceMap = Record<string, number>
