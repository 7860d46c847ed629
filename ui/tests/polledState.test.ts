import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { READ_LIMIT_MS } from '@/bridge/client'
import { deferred, fakeBridge, rejectWith, settle, type Deferred, type FakeBridge, type Handler } from './fakeBridge'

// Shared state lives once per page load, so every test loads the modules afresh.
async function withBridge(handlers: Record<string, Handler>): Promise<FakeBridge> {
  vi.resetModules()
  const client = await import('@/bridge/client')
  const bridge = fakeBridge(handlers)
  client.setBridgeTransport(bridge)
  return bridge
}

const STOPPED = { running: false, signal_only: false, coin: '', uptime_secs: 0 }
const RUNNING = { running: true, signal_only: false, coin: 'BTC', uptime_secs: 5 }

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('polling schedule', () => {
  const polls = [
    ['get_status', '@/composables/useEngineStatus', 'useEngineStatus', 2000],
    ['get_live_snapshot', '@/composables/useEngineStream', 'useEngineStream', 1000],
    ['get_trade_log', '@/composables/useTradeLog', 'useTradeLog', 10000],
  ] as const

  async function startPoll(command: string, path: string, name: string, handler: Handler): Promise<FakeBridge> {
    const bridge = await withBridge({ [command]: handler, get_stats: () => null })
    const module = (await import(path)) as Record<string, () => unknown>
    module[name]!()
    module[name]!() // a second user shares the same poll
    return bridge
  }

  // The number of requests sent once `ms` more have passed.
  function sentAfter(bridge: FakeBridge, command: string) {
    return async (ms: number) => {
      await vi.advanceTimersByTimeAsync(ms)
      return bridge.callsOf(command).length
    }
  }

  it.each(polls)('%s is read at once, then on a fixed period', async (command, path, name, period) => {
    const sent = sentAfter(await startPoll(command, path, name, () => null), command)
    expect(await sent(0)).toBe(1)
    expect(await sent(period - 1)).toBe(1)
    expect(await sent(1)).toBe(2)
    expect(await sent(period * 3)).toBe(5)
  })

  // While the backend holds an answer back (a status read waits for an engine start), no
  // second request is sent; the next follows one period after the answer, failed or not, and
  // an answer that never comes counts as failed once the read's time limit has passed.
  it.each(polls)('%s sends nothing more until its previous answer is in or overdue', async (command, path, name, period) => {
    const answers: Array<Deferred<unknown>> = []
    const bridge = await startPoll(command, path, name, () => {
      answers.push(deferred<unknown>())
      return answers.at(-1)!.promise
    })
    const sent = sentAfter(bridge, command)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(await sent(READ_LIMIT_MS - 1)).toBe(1)
    answers[0]!.reject(new Error('engine start in progress'))
    expect(await sent(period - 1)).toBe(1)
    expect(await sent(1)).toBe(2)
    expect(await sent(READ_LIMIT_MS - 1)).toBe(2) // this answer is lost
    expect(await sent(1 + period - 1)).toBe(2)
    expect(await sent(1)).toBe(3)
    expect(await sent(READ_LIMIT_MS - 1)).toBe(3)
    answers[2]!.resolve(null)
    expect(await sent(period)).toBe(4)
  })

  it('trade log asks for 200 rows together with the statistics', async () => {
    const bridge = await withBridge({ get_trade_log: () => [], get_stats: () => null })
    const { useTradeLog } = await import('@/composables/useTradeLog')
    useTradeLog()
    expect(bridge.calls.map((call) => call.name)).toEqual(['get_trade_log', 'get_stats'])
    expect(bridge.callsOf('get_trade_log')[0]).toEqual({ limit: 200 })
  })
})

describe('engine status', () => {
  it('keeps the last status when a read fails', async () => {
    const bridge = await withBridge({ get_status: () => RUNNING })
    const { useEngineStatus } = await import('@/composables/useEngineStatus')
    const { status } = useEngineStatus()
    await settle()
    expect(status.value).toEqual(RUNNING)
    bridge.handlers.get_status = rejectWith('boom')
    await vi.advanceTimersByTimeAsync(2000)
    expect(status.value).toEqual(RUNNING)
  })

  it('start sends coin and leverage, holds the busy flag and reads the status at once', async () => {
    const answer = deferred<null>()
    const bridge = await withBridge({ get_status: () => STOPPED, start_bot: () => answer.promise })
    const { useEngineStatus } = await import('@/composables/useEngineStatus')
    const engine = useEngineStatus()
    await settle()
    const started = engine.start('xyz:TSLA', 3)
    expect(engine.isStarting.value).toBe(true)
    expect(bridge.callsOf('start_bot')).toEqual([{ coin: 'xyz:TSLA', maxLeverage: 3 }])
    bridge.handlers.get_status = () => RUNNING
    answer.resolve(null)
    await started
    await settle()
    expect(engine.isStarting.value).toBe(false)
    expect(bridge.callsOf('get_status')).toHaveLength(2)
    expect(engine.status.value).toEqual(RUNNING)
  })

  it.each([
    ['start', 'start_bot', 'engine is already running', 'isStarting'],
    ['stop', 'stop_bot', 'engine is not running', 'isStopping'],
  ] as const)('%s passes the backend error on, clears its flag and reads nothing more', async (operation, command, text, flag) => {
    const bridge = await withBridge({ get_status: () => STOPPED, [command]: rejectWith(text) })
    const { useEngineStatus } = await import('@/composables/useEngineStatus')
    const engine = useEngineStatus()
    await settle()
    const run = operation === 'start' ? engine.start('BTC', 40) : engine.stop()
    await expect(run).rejects.toThrow(text)
    expect(engine[flag].value).toBe(false)
    expect(bridge.callsOf('get_status')).toHaveLength(1)
  })

  it('setSignalOnly sends the flag and then reads the status', async () => {
    const bridge = await withBridge({ get_status: () => RUNNING, set_signal_only: () => null })
    const { useEngineStatus } = await import('@/composables/useEngineStatus')
    const engine = useEngineStatus()
    await engine.setSignalOnly(true)
    await settle()
    expect(bridge.callsOf('set_signal_only')).toEqual([{ enabled: true }])
    expect(bridge.calls.map((call) => call.name)).toEqual(['get_status', 'set_signal_only', 'get_status'])
  })
})

describe('live snapshot', () => {
  it('keeps the last snapshot when the engine stops (null) and when a read fails', async () => {
    const snapshot = { equity: 100, last_price: 5 }
    const bridge = await withBridge({ get_live_snapshot: () => snapshot })
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { useEngineStream } = await import('@/composables/useEngineStream')
    const stream = useEngineStream()
    await settle()
    expect(stream.snapshot.value).toBe(snapshot)
    bridge.handlers.get_live_snapshot = () => null
    await vi.advanceTimersByTimeAsync(1000)
    expect(stream.snapshot.value).toBe(snapshot)
    bridge.handlers.get_live_snapshot = rejectWith('bridge gone')
    await vi.advanceTimersByTimeAsync(1000)
    expect(stream.snapshot.value).toBe(snapshot)
    expect(errors).toHaveBeenCalledWith('[useEngineStream] invoke failed:', expect.objectContaining({ message: 'bridge gone' }))
  })
})

describe('trade log', () => {
  it.each([
    ['the list', rejectWith('query error: locked'), () => ({ trade_count: 1 }), [], { trade_count: 1 }],
    ['the stats', () => [{ entry_time: 1 }], rejectWith('query error: locked'), [{ entry_time: 1 }], null],
  ])('a failed read blanks %s until the next good read', async (_, log, stats, trades, summary) => {
    const bridge = await withBridge({ get_trade_log: () => [{ entry_time: 9 }], get_stats: () => ({ trade_count: 9 }) })
    const { useTradeLog } = await import('@/composables/useTradeLog')
    const view = useTradeLog()
    await settle()
    expect(view.trades.value).toEqual([{ entry_time: 9 }])
    bridge.handlers.get_trade_log = log
    bridge.handlers.get_stats = stats
    await vi.advanceTimersByTimeAsync(10000)
    expect(view.trades.value).toEqual(trades)
    expect(view.stats.value).toEqual(summary)
    expect(view.isLoading.value).toBe(false)
  })
})

describe('market prices', () => {
  it('is empty until the first event and then replaced whole by each', async () => {
    const bridge = await withBridge({})
    const { useMarketPrices } = await import('@/composables/useMarketPrices')
    const { prices } = useMarketPrices()
    useMarketPrices()
    await settle()
    expect(prices.value).toEqual({})
    bridge.emit('market-prices', { BTC: 97000.5, ETH: 3412.25 })
    bridge.emit('market-prices', { ETH: 3400 })
    expect(prices.value).toEqual({ ETH: 3400 })
  })

  it('asks again for a failed subscription after 1 s, twice as long each time up to 30 s, one request at a time', async () => {
    const bridge = await withBridge({})
    const subscribe = bridge.listen.bind(bridge)
    const asked: number[] = []
    const firstAnswer = deferred<void>()
    // The first request hangs until the test ends it, the next six fail at once, the eighth holds.
    bridge.listen = async (event, callback) => {
      asked.push(Date.now())
      if (asked.length === 1) await firstAnswer.promise
      else if (asked.length < 8) throw new Error('shell busy')
      return subscribe(event, callback)
    }
    const start = Date.now()
    const { useMarketPrices } = await import('@/composables/useMarketPrices')
    const { prices } = useMarketPrices()
    useMarketPrices()
    await vi.advanceTimersByTimeAsync(60_000)
    expect(asked).toHaveLength(1)
    firstAnswer.reject(new Error('no answer to plugin:event|listen within 10 s'))
    await vi.advanceTimersByTimeAsync(600_000)
    expect(asked.map((at, i) => at - (asked[i - 1] ?? start))).toEqual([0, 61_000, 2000, 4000, 8000, 16_000, 30_000, 30_000])
    bridge.emit('market-prices', { BTC: 97000.5 })
    expect(prices.value).toEqual({ BTC: 97000.5 })
  })
})
