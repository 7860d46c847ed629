import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import { readSavedNetwork } from '@/network/settings'
import { setNetwork } from '@/network/useNetwork'
import { useScreenRule } from '@/components/AppRoot'
import { fakeBridge, rejectWith, settle } from './fakeBridge'

describe('saved network', () => {
  it.each([
    ['testnet', 'testnet'],
    ['mainnet', 'mainnet'],
    [null, 'mainnet'],
    ['', 'mainnet'],
    ['Testnet', 'mainnet'],
    [' testnet', 'mainnet'],
  ])('%j reads as %s', (stored, expected) => {
    expect(readSavedNetwork({ getItem: () => stored })).toBe(expected)
  })

  it('reads as mainnet when storage cannot be read', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied')
      },
    }
    expect(readSavedNetwork(broken)).toBe('mainnet')
  })
})

describe('network switch', () => {
  beforeEach(() => localStorage.clear())

  it('stores the choice, drops every wallet-library key and reloads', () => {
    for (const key of ['wagmi.store', 'wc@2:core:pairing', 'wagmi.recentConnectorId', 'other', 'xwagmi']) {
      localStorage.setItem(key, '1')
    }
    const reload = vi.fn()
    setNetwork('testnet', localStorage, reload)
    expect(localStorage.getItem('tarnwell:network')).toBe('testnet')
    const keys = Array.from({ length: localStorage.length }, (_, i) => localStorage.key(i)).sort()
    expect(keys).toEqual(['other', 'tarnwell:network', 'xwagmi'])
    expect(reload).toHaveBeenCalledOnce()
  })

  it('does not reload when storage fails', () => {
    const reload = vi.fn()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const failing = {
      setItem: () => {
        throw new Error('quota')
      },
    } as unknown as Storage
    setNetwork('testnet', failing, reload)
    expect(reload).not.toHaveBeenCalled()
  })
})

describe('network hand-over', () => {
  it.each([
    ['answers', () => null, 0],
    ['fails', rejectWith('unknown network: x'), 1],
  ])('becomes synced after set_network %s, sent once with the saved network', async (_, handler, errorCount) => {
    vi.resetModules()
    const client = await import('@/bridge/client')
    const bridge = fakeBridge({ set_network: handler })
    client.setBridgeTransport(bridge)
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const { useNetworkSync } = await import('@/network/useNetworkSync')
    const { synced } = useNetworkSync()
    useNetworkSync()
    expect(synced.value).toBe(false)
    await settle()
    expect(synced.value).toBe(true)
    expect(bridge.callsOf('set_network')).toEqual([{ network: 'mainnet' }])
    expect(errors).toHaveBeenCalledTimes(errorCount)
    if (errorCount) expect(errors.mock.calls[0]![0]).toBe('[app] failed to sync network with backend')
  })
})

describe('engine stop on wallet disconnect', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  async function completedSession() {
    const connected = ref(true)
    const stop = vi.fn(() => Promise.reject(new Error('engine is not running')))
    const rule = useScreenRule(connected, stop)
    rule.onComplete()
    await vi.advanceTimersByTimeAsync(5000) // past the grace period
    return { connected, stop, rule }
  }

  it('a disconnect lasting 2 s stops the engine once and requires set-up again', async () => {
    const { connected, stop, rule } = await completedSession()
    connected.value = false
    await nextTick()
    await vi.advanceTimersByTimeAsync(1999)
    expect(stop).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(stop).toHaveBeenCalledOnce()
    expect(rule.completed.value).toBe(false)
    await vi.advanceTimersByTimeAsync(10000)
    expect(stop).toHaveBeenCalledOnce()
  })

  it('a reconnect within 2 s sends nothing and keeps set-up complete', async () => {
    const { connected, stop, rule } = await completedSession()
    connected.value = false
    await nextTick()
    await vi.advanceTimersByTimeAsync(1500)
    connected.value = true
    await nextTick()
    await vi.advanceTimersByTimeAsync(5000)
    expect(stop).not.toHaveBeenCalled()
    expect(rule.completed.value).toBe(true)
  })

  it('within 5 s of a completion a disconnect sends nothing and keeps set-up complete', async () => {
    const connected = ref(true)
    const stop = vi.fn(async () => null)
    const rule = useScreenRule(connected, stop)
    rule.onComplete()
    await vi.advanceTimersByTimeAsync(1000)
    connected.value = false
    await nextTick()
    await vi.advanceTimersByTimeAsync(2000)
    expect(stop).not.toHaveBeenCalled()
    expect(rule.completed.value).toBe(true)
  })

  it('does nothing before set-up has completed', async () => {
    const connected = ref(true)
    const stop = vi.fn(async () => null)
    useScreenRule(connected, stop)
    connected.value = false
    await nextTick()
    await vi.advanceTimersByTimeAsync(10000)
    expect(stop).not.toHaveBeenCalled()
  })
})

describe('link opener', () => {
  it('sends web links and window.open addresses to the system browser, leaves others alone', async () => {
    vi.resetModules()
    const client = await import('@/bridge/client')
    const bridge = fakeBridge({ 'plugin:opener|open_url': () => null })
    client.setBridgeTransport(bridge)
    const { installLinkOpener } = await import('@/bridge/linkOpener')
    const nativeOpen = vi.fn(() => null)
    const target = { document, open: nativeOpen } as unknown as Window
    installLinkOpener(target)

    document.body.innerHTML = `
      <a id="upper" href="HTTPS://example.org/docs"><span id="inner">docs</span></a>
      <a id="mail" href="mailto:a@b.c">mail</a>
      <a id="relative" href="/local">local</a>`
    const clicks = ['inner', 'mail', 'relative'].map((id) => {
      const event = new MouseEvent('click', { bubbles: true, cancelable: true })
      document.getElementById(id)!.dispatchEvent(event)
      return event.defaultPrevented
    })
    expect(clicks).toEqual([true, false, false])

    expect(target.open('https://example.org/x')).toBeNull()
    target.open('/popup', 'name')
    expect(nativeOpen).toHaveBeenCalledWith('/popup', 'name')
    await settle()
    expect(bridge.callsOf('plugin:opener|open_url')).toEqual([
      { url: 'HTTPS://example.org/docs' },
      { url: 'https://example.org/x' },
    ])
  })
})
