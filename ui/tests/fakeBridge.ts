// An in-memory bridge transport: each command answers from a handler (a value, a thrown error
// text, or a promise the test settles), and every call is logged in order.
import type { BridgeTransport } from '@/bridge/client'

export type Handler = (args: Record<string, unknown>) => unknown

export interface FakeBridge extends BridgeTransport {
  calls: Array<{ name: string; args: Record<string, unknown> }>
  handlers: Record<string, Handler>
  emit(event: string, payload: unknown): void
  // Messages pushed on the channel the page opened most recently.
  push(message: unknown): void
  callsOf(name: string): Array<Record<string, unknown>>
}

export function fakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const listeners = new Map<string, Array<(payload: unknown) => void>>()
  let channelCallback: ((message: unknown) => void) | undefined
  let channelCount = 0
  const bridge: FakeBridge = {
    calls: [],
    handlers,
    async invoke(name, args) {
      bridge.calls.push({ name, args })
      const handler = bridge.handlers[name]
      if (!handler) throw new Error(`Command ${name} not found`)
      return handler(args)
    },
    async listen(event, callback) {
      listeners.set(event, [...(listeners.get(event) ?? []), callback])
      return () => {}
    },
    channel(callback) {
      channelCallback = callback
      return {
        name: `test-channel-${++channelCount}`,
        close: () => {
          if (channelCallback === callback) channelCallback = undefined
        },
      }
    },
    push(message) {
      channelCallback?.(message)
    },
    emit(event, payload) {
      for (const callback of listeners.get(event) ?? []) callback(payload)
    },
    callsOf(name) {
      return bridge.calls.filter((call) => call.name === name).map((call) => call.args)
    },
  }
  return bridge
}

export function rejectWith(text: string): Handler {
  return () => {
    throw new Error(text)
  }
}

export interface Deferred<T> {
  promise: Promise<T>
  resolve(value: T): void
  reject(error: Error): void
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void
  let reject!: (error: Error) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// Lets queued promise callbacks run (several rounds, for chains of awaits).
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve()
}
