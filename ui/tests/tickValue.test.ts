import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import TickValue from '@/components/TickValue.vue'
import { fixed, type MaybeNumber } from '@/format'

const format = (value: MaybeNumber) => fixed(value, 1)

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('TickValue', () => {
  it('uses the default colour until the first change, then the change colour, flashing 500 ms', async () => {
    const wrapper = mount(TickValue, { props: { value: 100, format, className: 'font-mono', defaultClass: 'text-primary' } })
    const span = () => wrapper.get('span')
    expect(span().text()).toBe('100.0')
    expect(span().classes()).toEqual(['font-mono', 'text-primary'])

    await wrapper.setProps({ value: 101 })
    expect(span().classes()).toEqual(['font-mono', 'text-success', 'tick-flash'])
    await vi.advanceTimersByTimeAsync(499)
    expect(span().classes()).toContain('tick-flash')
    await vi.advanceTimersByTimeAsync(1)
    expect(span().classes()).toEqual(['font-mono', 'text-success'])

    await wrapper.setProps({ value: 101 })
    expect(span().classes()).toEqual(['font-mono', 'text-success'])

    await wrapper.setProps({ value: 99.5 })
    expect(span().text()).toBe('99.5')
    expect(span().classes()).toEqual(['font-mono', 'text-destructive', 'tick-flash'])
  })

  it('restarts the flash on each change', async () => {
    const wrapper = mount(TickValue, { props: { value: 1, format } })
    await wrapper.setProps({ value: 2 })
    await vi.advanceTimersByTimeAsync(400)
    await wrapper.setProps({ value: 3 })
    await vi.advanceTimersByTimeAsync(400)
    expect(wrapper.get('span').classes()).toContain('tick-flash')
    await vi.advanceTimersByTimeAsync(100)
    expect(wrapper.get('span').classes()).not.toContain('tick-flash')
  })

  it('shows a missing value as a dash without taking a direction', async () => {
    const wrapper = mount(TickValue, { props: { value: 5, format, defaultClass: 'text-primary' } })
    await wrapper.setProps({ value: null })
    expect(wrapper.get('span').text()).toBe('—')
    expect(wrapper.get('span').classes()).toEqual(['text-primary'])
  })
})
