// Our own client of the window shell's bridge: commands are POSTs to the IPC origin, events
// arrive as DOM events named "tarnwell:<event>". The transport is swappable so tests can answer
// from an in-page fake without touching fetch.

export type Unlisten = () => void

export interface Channel {
  name: string
  close(): void
}

export interface BridgeTransport {
  // The signal aborts a call whose answer is no longer awaited.
  invoke(name: string, args: Record<string, unknown>, signal?: AbortSignal): Promise<unknown>
  listen(event: string, callback: (payload: unknown) => void): Promise<Unlisten>
  channel(callback: (message: unknown) => void): Channel
}

const IPC_BASE = 'ipc://localhost/'
const EVENT_PREFIX = 'tarnwell:'

async function shellInvoke(name: string, args: Record<string, unknown>, signal?: AbortSignal): Promise<unknown> {
  const response = await fetch(IPC_BASE + encodeURIComponent(name), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
    signal,
  })
  const text = await response.text()
  if (!response.ok) throw new Error(text)
  return text === '' ? null : JSON.parse(text)
}

// How long the page waits for an answer. Reads answer from memory or the store, so 10 s means
// the backend is stuck; an engine start queries the exchange and warms its candles up, and the
// updater fetches and writes a whole release, so they get limits of their own.
export const READ_LIMIT_MS = 10_000
export const ANSWER_LIMITS_MS: Readonly<Record<string, number>> = {
  start_bot: 120_000,
  'plugin:updater|check': 60_000,
  'plugin:updater|download_and_install': 30 * 60_000,
}

export function answerLimitMs(name: string): number {
  return ANSWER_LIMITS_MS[name] ?? READ_LIMIT_MS
}

export class NoAnswerError extends Error {
  constructor(name: string, limitMs: number) {
    super(`no answer to ${name} within ${limitMs / 1000} s`)
    this.name = 'NoAnswerError'
  }
}

// Every call settles: one that has not answered within its limit rejects with NoAnswerError
// and is aborted.
function withinLimit<T>(name: string, call: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const limitMs = answerLimitMs(name)
  const abort = new AbortController()
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      reject(new NoAnswerError(name, limitMs))
      abort.abort()
    }, limitMs)
    call(abort.signal)
      .then(resolve, reject)
      .finally(() => clearTimeout(timer))
  })
}

async function shellListen(event: string, callback: (payload: unknown) => void): Promise<Unlisten> {
  const eventId = await withinLimit('plugin:event|listen', (signal) => shellInvoke('plugin:event|listen', { event }, signal))
  const handler = (e: Event) => callback((e as CustomEvent).detail)
  window.addEventListener(EVENT_PREFIX + event, handler)
  return () => {
    window.removeEventListener(EVENT_PREFIX + event, handler)
    withinLimit('plugin:event|unlisten', (signal) => shellInvoke('plugin:event|unlisten', { event, eventId }, signal)).catch((error) =>
      console.error('[bridge] unlisten failed', event, error),
    )
  }
}

let channelCount = 0

// A one-call channel (for example the updater's progress): the shell pushes its messages as
// DOM events under the channel's name without a subscription.
function shellChannel(callback: (message: unknown) => void): Channel {
  const name = `channel-${Date.now().toString(36)}-${++channelCount}`
  const handler = (e: Event) => callback((e as CustomEvent).detail)
  window.addEventListener(EVENT_PREFIX + name, handler)
  return { name, close: () => window.removeEventListener(EVENT_PREFIX + name, handler) }
}

export const shellTransport: BridgeTransport = { invoke: shellInvoke, listen: shellListen, channel: shellChannel }

let transport: BridgeTransport = shellTransport

export function setBridgeTransport(next: BridgeTransport): void {
  transport = next
}

// Rejections carry the backend's error text as the Error's message.
export function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return withinLimit(name, (signal) => transport.invoke(name, args, signal)) as Promise<T>
}

export function listen<T>(event: string, callback: (payload: T) => void): Promise<Unlisten> {
  return transport.listen(event, callback as (payload: unknown) => void)
}

export function openChannel<T>(callback: (message: T) => void): Channel {
  return transport.channel(callback as (message: unknown) => void)
}

// The text shown for a failure: a backend rejection's message is its error text unchanged.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message
  return String(error)
}
