import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { deferred, fakeBridge, rejectWith, type Handler } from './fakeBridge'

const OFFER = { rid: 3, currentVersion: '0.1.41', version: '0.1.42', date: null, body: null, rawJson: {} }

async function load(handlers: Record<string, Handler>) {
  vi.resetModules()
  const client = await import('@/bridge/client')
  const bridge = fakeBridge(handlers)
  client.setBridgeTransport(bridge)
  const { default: UpdateChecker } = await import('@/components/UpdateChecker.vue')
  const wrapper = mount(UpdateChecker)
  await flushPromises()
  const click = async (label: string) => {
    await wrapper.findAll('button').find((b) => b.text() === label)!.trigger('click')
  }
  const shown = () => (wrapper.find('[data-testid="update-checker"]').exists() ? wrapper.get('[data-testid="update-checker"]').text() : null)
  return { bridge, wrapper, click, shown }
}

describe('update checker', () => {
  it.each([
    ['no update', () => null],
    ['a failed check', rejectWith('network unreachable')],
  ])('shows nothing after %s', async (_, check) => {
    const { bridge, shown } = await load({ 'plugin:updater|check': check })
    expect(bridge.callsOf('plugin:updater|check')).toEqual([{}])
    expect(shown()).toBeNull()
  })

  it('offers the update; Later hides it for the page without another check', async () => {
    const { bridge, click, shown } = await load({ 'plugin:updater|check': () => OFFER })
    expect(shown()).toContain('Update Available')
    expect(shown()).toContain('v0.1.42 is ready to install.')
    await click('Later')
    expect(shown()).toBeNull()
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(1)
  })

  it('downloads with progress, installs and restarts', async () => {
    const installed = deferred<null>()
    const { bridge, wrapper, click, shown } = await load({
      'plugin:updater|check': () => OFFER,
      'plugin:updater|download_and_install': () => installed.promise,
      'plugin:process|restart': () => null,
    })
    await click('Install')
    await flushPromises()
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(2)
    expect(bridge.callsOf('plugin:updater|download_and_install')).toEqual([{ rid: 3, onEvent: 'test-channel-1' }])
    expect(shown()).toContain('Downloading Update')

    const percent = () => wrapper.get('[data-testid="update-progress"]').text()
    bridge.push({ event: 'Started', data: { contentLength: 1024 } })
    bridge.push({ event: 'Progress', data: { chunkLength: 512 } })
    await flushPromises()
    expect(percent()).toBe('50%')
    expect(wrapper.get('[data-testid="update-progress-bar"]').attributes('style')).toContain('width: 50%')

    installed.resolve(null)
    await flushPromises()
    expect(shown()).toContain('Update Installed')
    expect(shown()).toContain('Restart to apply v0.1.42.')
    await click('Restart Now')
    await flushPromises()
    expect(bridge.callsOf('plugin:process|restart')).toEqual([{}])
  })

  it.each([
    [3, [1], '33%'],
    [3, [1, 1], '67%'],
    [1024, [512], '50%'],
    [0, [100, 100], '0%'],
  ])('a download of %i bytes after pieces %j shows %s', async (total, pieces, expected) => {
    const { bridge, wrapper, click } = await load({
      'plugin:updater|check': () => OFFER,
      'plugin:updater|download_and_install': () => new Promise(() => {}),
    })
    await click('Install')
    await flushPromises()
    bridge.push({ event: 'Started', data: total ? { contentLength: total } : {} })
    for (const chunkLength of pieces) bridge.push({ event: 'Progress', data: { chunkLength } })
    await flushPromises()
    expect(wrapper.get('[data-testid="update-progress"]').text()).toBe(expected)
  })

  it.each([
    ['the update was withdrawn', { 'plugin:updater|download_and_install': () => null }, true],
    ['the install failed', { 'plugin:updater|download_and_install': rejectWith('signature mismatch') }, false],
  ])('hides the notice when %s', async (_, handlers, withdrawn) => {
    let checks = 0
    const { shown, click } = await load({
      'plugin:updater|check': () => (withdrawn && ++checks > 1 ? null : OFFER),
      ...handlers,
    })
    await click('Install')
    await flushPromises()
    expect(shown()).toBeNull()
  })

  it('a restart pressed at "Finished" waits until the install has been written', async () => {
    const installed = deferred<null>()
    const { bridge, click, shown } = await load({
      'plugin:updater|check': () => OFFER,
      'plugin:updater|download_and_install': () => installed.promise,
      'plugin:process|restart': () => null,
    })
    await click('Install')
    await flushPromises()
    bridge.push({ event: 'Started', data: { contentLength: 10 } })
    bridge.push({ event: 'Finished' })
    await flushPromises()
    expect(shown()).toContain('Update Installed')
    await click('Restart Now')
    await flushPromises()
    expect(bridge.callsOf('plugin:process|restart')).toEqual([])
    installed.resolve(null)
    await flushPromises()
    expect(bridge.callsOf('plugin:process|restart')).toEqual([{}])
  })

  it('does not restart into the old version when the install fails after "Finished"', async () => {
    const installed = deferred<null>()
    const { bridge, click, shown } = await load({
      'plugin:updater|check': () => OFFER,
      'plugin:updater|download_and_install': () => installed.promise,
      'plugin:process|restart': () => null,
    })
    await click('Install')
    await flushPromises()
    bridge.push({ event: 'Finished' })
    await flushPromises()
    await click('Restart Now')
    installed.reject(new Error('could not replace the executable'))
    await flushPromises()
    expect(bridge.callsOf('plugin:process|restart')).toEqual([])
    expect(shown()).toBeNull()
  })
})
