// One thin wrapper per backend command; callers decide what a failure means.
import { invoke } from '@/bridge/client'
import type {
  Candle,
  EngineStatus,
  GeneratedWallet,
  IndicatorRecord,
  LiveSnapshot,
  TradeRecord,
  TradeStats,
  WalletBalance,
} from './types'

export const startBot = (coin: string, maxLeverage: number) =>
  invoke<null>('start_bot', { coin, maxLeverage })
export const stopBot = () => invoke<null>('stop_bot')
export const getStatus = () => invoke<EngineStatus>('get_status')
export const setSignalOnly = (enabled: boolean) => invoke<null>('set_signal_only', { enabled })
export const getLiveSnapshot = () => invoke<LiveSnapshot | null>('get_live_snapshot')
export const getTradeLog = (limit: number) => invoke<TradeRecord[]>('get_trade_log', { limit })
export const getStats = () => invoke<TradeStats>('get_stats')
export const setNetwork = (network: string) => invoke<null>('set_network', { network })
export const getCandleHistory = (coin: string, interval: string, lookbackHours: number) =>
  invoke<Candle[]>('get_candle_history', { coin, interval, lookbackHours })
// The coin's rows only, thinned by the backend to what a chart draws.
export const getIndicatorHistory = (hours: number, coin: string) =>
  invoke<IndicatorRecord[]>('get_indicator_history', { hours, coin })
export const generateWallet = () => invoke<GeneratedWallet>('generate_wallet')
export const agentWalletAddress = () => invoke<string | null>('agent_wallet_address')
export const saveMasterAddress = (address: string) => invoke<null>('save_master_address', { address })
export const checkBalance = (walletAddress: string) =>
  invoke<WalletBalance>('check_balance', { walletAddress })
export const openUrl = (url: string) => invoke<null>('plugin:opener|open_url', { url })
