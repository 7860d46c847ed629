// The in-page backend used by the browser tests. It sits at the bridge's transport (fetch to
// the IPC origin and "tarnwell:" DOM events), so the page's own bridge client runs unchanged.
// Answers use the backend's recorded result shapes; every call is kept in window.__bridge.calls.
export function installBridgeMock(fixtures) {
  const state = {
    running: false,
    signalOnly: false,
    coin: '',
    failNextStart: null,
    setNetworkDelayMs: 0,
    update: null,
    agent: fixtures.agentAddress,
    // The download in progress: push(detail) sends a progress event on its channel, answer()
    // and fail(text) settle the command.
    download: null,
    // Commands named here wait until release(name) before they are answered.
    held: new Set(),
    // Commands named here fail with the text given.
    failing: new Map(),
    waiting: new Map(),
    release(name) {
      state.held.delete(name)
      state.waiting.get(name)?.()
      state.waiting.delete(name)
    },
    calls: [],
  }
  window.__bridge = state

  const respond = (status, body) =>
    new Response(status === 200 ? JSON.stringify(body) : body, {
      status,
      headers: { 'Content-Type': status === 200 ? 'application/json' : 'text/plain' },
    })

  function candles(args) {
    const step = { '1m': 60e3, '5m': 300e3, '15m': 900e3, '30m': 1800e3, '1h': 3600e3, '4h': 14400e3, '8h': 28800e3, '1d': 86400e3 }[args.interval]
    const count = Math.floor((args.lookbackHours * 3600e3) / step)
    const end = Date.UTC(2026, 11, 16, 12, 0, 0)
    const out = []
    let price = 97000
    for (let i = 0; i < count; i++) {
      const open = price
      const close = open + Math.sin(i / 7) * 120 + Math.cos(i / 3) * 40
      out.push({
        time: end - (count - i) * step,
        open,
        high: Math.max(open, close) + 35,
        low: Math.min(open, close) - 35,
        close,
        volume: 5 + Math.abs(Math.sin(i / 5)) * 20,
      })
      price = close
    }
    return out
  }

  function indicatorRows(hours) {
    const end = Date.UTC(2026, 11, 16, 12, 0, 0) * 1000
    const rows = []
    const count = Math.min(hours * 60, 1440)
    for (let i = 0; i < count; i++) {
      rows.push({
        ...fixtures.indicatorRow,
        ts: end - (count - i) * 60e6,
        cdm_momentum: Math.sin(i / 30),
        vpin_rolling: 0.4 + Math.sin(i / 50) * 0.1,
        flow_imb_1m: Math.cos(i / 20) * 0.5,
        obi_weighted_imbalance: Math.sin(i / 10) * 0.3,
      })
    }
    return rows
  }

  const commands = {
    set_network: () => [200, null],
    get_status: () => [200, { running: state.running, signal_only: state.signalOnly, coin: state.coin, uptime_secs: state.running ? 42 : 0 }],
    start_bot: (args) => {
      if (!(args.maxLeverage >= 1 && args.maxLeverage <= 200)) return [400, `invalid leverage: ${args.maxLeverage} (must be 1-200)`]
      if (state.failNextStart) {
        const text = state.failNextStart
        state.failNextStart = null
        return [400, text]
      }
      if (state.running) return [400, 'engine is already running']
      Object.assign(state, { running: true, signalOnly: false, coin: args.coin })
      return [200, null]
    },
    stop_bot: () => {
      if (!state.running) return [400, 'engine is not running']
      Object.assign(state, { running: false, signalOnly: false, coin: '' })
      return [200, null]
    },
    set_signal_only: (args) => {
      if (!state.running) return [400, 'engine is not running']
      state.signalOnly = args.enabled
      return [200, null]
    },
    get_live_snapshot: () => [200, state.running ? fixtures.snapshot : null],
    get_trade_log: () => [200, fixtures.trades],
    get_stats: () => [200, fixtures.stats],
    get_candle_history: (args) => [200, candles(args)],
    get_indicator_history: (args) => [200, indicatorRows(args.hours)],
    agent_wallet_address: () => [200, state.agent],
    generate_wallet: () => {
      state.agent = fixtures.newAgentAddress
      return [200, { address: state.agent }]
    },
    save_master_address: () => [200, null],
    check_balance: () => [200, { balance: '1234.5' }],
    'plugin:event|listen': (args) => {
      if (args.event === 'market-prices') {
        setTimeout(function push() {
          window.dispatchEvent(new CustomEvent('tarnwell:market-prices', { detail: fixtures.prices }))
          setTimeout(push, 1000)
        }, 200)
      }
      return [200, 1]
    },
    'plugin:event|unlisten': () => [200, null],
    'plugin:opener|open_url': () => [200, null],
    'plugin:updater|check': () => [200, state.update],
    // Events and the answer come from the test, in the shell's shapes.
    'plugin:updater|download_and_install': (args) =>
      new Promise((resolve) => {
        state.download = {
          push: (detail) => window.dispatchEvent(new CustomEvent('tarnwell:' + args.onEvent, { detail })),
          answer: () => resolve([200, null]),
          fail: (text) => resolve([400, text]),
        }
      }),
    'plugin:process|restart': () => [200, null],
  }

  const nativeFetch = window.fetch.bind(window)
  window.fetch = async (input, init) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url
    if (!url.startsWith('ipc://localhost/')) return nativeFetch(input, init)
    const name = decodeURIComponent(url.slice('ipc://localhost/'.length))
    const args = init && init.body ? JSON.parse(init.body) : {}
    state.calls.push({ name, args })
    if (state.held.has(name)) await new Promise((resolve) => state.waiting.set(name, resolve))
    const handler = commands[name]
    if (!handler) return respond(404, `Command ${name} not found`)
    const [status, body] = state.failing.has(name) ? [400, state.failing.get(name)] : await handler(args)
    const delay = name === 'set_network' ? state.setNetworkDelayMs : 5
    await new Promise((resolve) => setTimeout(resolve, delay))
    return respond(status, body)
  }
}
