// Our own client of the window shell's bridge: commands are POSTs to the IPC origin, events
// arrive as DOM events named "tarnwell:<event>". The transport is swappable so tests can answer
// from an in-page fake without touching fetch.

export type Unlisten = () => void

export interface Channel {
  name: string
  close(): void
}

export interface BridgeTransport {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>
  listen(event: string, callback: (payload: unknown) => void): Promise<Unlisten>
  channel(callback: (message: unknown) => void): Channel
}

const IPC_BASE = 'ipc://localhost/'
const EVENT_PREFIX = 'tarnwell:'

async function shellInvoke(name: string, args: Record<string, unknown>): Promise<unknown> {
  const response = await fetch(IPC_BASE + encodeURIComponent(name), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  })
  const text = await response.text()
  if (!response.ok) throw new Error(text)
  return text === '' ? null : JSON.parse(text)
}

async function shellListen(event: string, callback: (payload: unknown) => void): Promise<Unlisten> {
  const eventId = await shellInvoke('plugin:event|listen', { event })
  const handler = (e: Event) => callback((e as CustomEvent).detail)
  window.addEventListener(EVENT_PREFIX + event, handler)
  return () => {
    window.removeEventListener(EVENT_PREFIX + event, handler)
    shellInvoke('plugin:event|unlisten', { event, eventId }).catch((error) =>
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
  return transport.invoke(name, args) as Promise<T>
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
