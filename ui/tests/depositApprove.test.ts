import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { NETWORK_SETTINGS } from '@/network/settings'

const wagmi = vi.hoisted(() => ({
  address: undefined as unknown,
  chainId: undefined as unknown,
  writes: [] as unknown[],
  switches: [] as unknown[],
  receiptSuccess: undefined as unknown,
  sign: vi.fn(),
}))

vi.mock('@wagmi/vue', async () => {
  const { ref } = await import('vue')
  wagmi.address = ref<string | undefined>('0x1111111111111111111111111111111111111111')
  wagmi.chainId = ref(421614)
  wagmi.receiptSuccess = ref(false)
  return {
    useConnection: () => ({ address: wagmi.address, chainId: wagmi.chainId }),
    useSwitchChain: () => ({
      switchChainAsync: async (args: { chainId: number }) => {
        wagmi.switches.push(args)
        ;(wagmi.chainId as { value: number }).value = args.chainId
      },
    }),
    useWriteContract: () => ({
      isPending: ref(false),
      writeContractAsync: async (args: unknown) => {
        wagmi.writes.push(args)
        return '0xfeed'
      },
    }),
    useWaitForTransactionReceipt: () => ({ isLoading: ref(false), isSuccess: wagmi.receiptSuccess }),
    useSignTypedData: () => ({ isPending: ref(false), signTypedDataAsync: wagmi.sign }),
  }
})

const MAINNET = NETWORK_SETTINGS.mainnet
const SIGNATURE = '0x' + 'a'.repeat(64) + 'b'.repeat(64) + '1c'

interface Reply {
  status: number
  body: unknown
}

function exchange(answers: { account?: () => Reply; exchange?: () => Reply }) {
  const posts: Array<{ path: string; body: Record<string, unknown> }> = []
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      const body = JSON.parse(init.body as string)
      const path = new URL(url).pathname
      posts.push({ path, body })
      let reply: Reply
      if (path === '/exchange') reply = answers.exchange!()
      else if (body.type === 'spotClearinghouseState') reply = { status: 200, body: { balances: [] } }
      else reply = answers.account!()
      return new Response(JSON.stringify(reply.body), { status: reply.status })
    }),
  )
  return posts
}

const account = (value: string) => () => ({ status: 200, body: { marginSummary: { accountValue: value } } })
const text = (wrapper: VueWrapper) => wrapper.text().replace(/\s+/g, ' ')
const button = (wrapper: VueWrapper, label: RegExp) => wrapper.findAll('button').find((b) => label.test(b.text()))!

enableAutoUnmount(afterEach)

beforeEach(async () => {
  await import('@wagmi/vue') // runs the mock factory, which creates the reactive wallet state
  wagmi.writes.length = 0
  wagmi.switches.length = 0
  ;(wagmi.chainId as { value: number }).value = 421614
  ;(wagmi.receiptSuccess as { value: boolean }).value = false
  wagmi.sign.mockReset()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

async function mountDeposit() {
  const { default: AgentDepositStep } = await import('@/onboarding/AgentDepositStep.vue')
  const wrapper = mount(AgentDepositStep)
  await flushPromises()
  return wrapper
}

describe('deposit', () => {
  it('a funded account offers only "Finish Setup"', async () => {
    exchange({ account: account('10') })
    const wrapper = await mountDeposit()
    expect(wrapper.find('input').exists()).toBe(false)
    expect(text(wrapper)).toContain("Your Hyperliquid account is funded. You're ready to trade.")
    await button(wrapper, /Finish Setup/).trigger('click')
    expect(wrapper.emitted('deposited')).toHaveLength(1)
  })

  it.each(['9.99', ''])('amount %j is refused before asking the wallet', async (amount) => {
    exchange({ account: account('0') })
    const wrapper = await mountDeposit()
    await wrapper.get('input').setValue(amount)
    await button(wrapper, /Deposit/).trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-testid="deposit-error"]').text()).toBe('Minimum deposit is $10 USDC')
    expect(wagmi.writes).toEqual([])
  })

  it("moves the wallet to the network's chain and pins the transfer to it", async () => {
    exchange({ account: account('0') })
    const wrapper = await mountDeposit()
    await wrapper.get('input').setValue('10')
    expect(button(wrapper, /Deposit/).text()).toBe('Deposit $10 USDC')
    await button(wrapper, /Deposit/).trigger('click')
    await flushPromises()
    expect(wagmi.switches).toEqual([{ chainId: MAINNET.chain.id }])
    expect(wagmi.writes).toEqual([
      expect.objectContaining({
        chainId: MAINNET.chain.id,
        address: MAINNET.usdcAddress,
        functionName: 'transfer',
        args: [MAINNET.hlBridgeAddress, 10_000_000n],
      }),
    ])
  })

  it('after a confirmed transfer reads the balance every 10 s until funded', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    let value = '0'
    const posts = exchange({ account: () => account(value)() })
    const wrapper = await mountDeposit()
    const reads = () => posts.filter((p) => p.body.type === 'clearinghouseState').length
    expect(reads()).toBe(1)
    ;(wagmi.receiptSuccess as { value: boolean }).value = true
    await flushPromises()
    await vi.advanceTimersByTimeAsync(10000)
    expect(reads()).toBe(2)
    value = '25'
    await vi.advanceTimersByTimeAsync(10000)
    expect(reads()).toBe(3)
    expect(text(wrapper)).toContain('$25.00')
    await vi.advanceTimersByTimeAsync(30000)
    expect(reads()).toBe(3)
  })

  it('sends no balance read while the previous one waits for its answer', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    exchange({ account: account('0') })
    const answer = globalThis.fetch
    let reads = 0
    let held: (() => void) | undefined
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      if (JSON.parse(init.body as string).type === 'clearinghouseState') {
        reads += 1
        if (reads === 2) await new Promise<void>((resolve) => (held = resolve))
      }
      return answer(url, init)
    })
    await mountDeposit()
    expect(reads).toBe(1)
    ;(wagmi.receiptSuccess as { value: boolean }).value = true
    await flushPromises()
    await vi.advanceTimersByTimeAsync(10000)
    expect(reads).toBe(2)
    await vi.advanceTimersByTimeAsync(60000)
    expect(reads).toBe(2)
    held!()
    await flushPromises()
    await vi.advanceTimersByTimeAsync(10000)
    expect(reads).toBe(3)
  })

  it('a failed balance read says so', async () => {
    exchange({ account: () => ({ status: 500, body: null }) })
    const wrapper = await mountDeposit()
    expect(wrapper.get('[data-testid="deposit-error"]').text()).toBe(
      'Failed to load HL balance: Hyperliquid perps info request failed: 500',
    )
  })
})

async function mountApprove() {
  const { default: AgentApproveStep } = await import('@/onboarding/AgentApproveStep.vue')
  return mount(AgentApproveStep, { props: { agentAddress: '0x2222222222222222222222222222222222222222' } })
}

describe('approval', () => {
  it('signs, posts the action with the split signature and reports approval', async () => {
    wagmi.sign.mockResolvedValue(SIGNATURE)
    const posts = exchange({ exchange: () => ({ status: 200, body: { status: 'ok', response: { type: 'default' } } }) })
    const wrapper = await mountApprove()
    await button(wrapper, /Authorize Agent/).trigger('click')
    await flushPromises()
    const typed = wagmi.sign.mock.calls[0]![0]
    expect(typed.primaryType).toBe('HyperliquidTransaction:ApproveAgent')
    const [post] = posts
    expect(post!.path).toBe('/exchange')
    expect(Object.keys(post!.body)).toEqual(['action', 'nonce', 'signature', 'vaultAddress'])
    expect(post!.body.nonce).toBe(Number(typed.message.nonce))
    expect(post!.body.signature).toEqual({ r: '0x' + 'a'.repeat(64), s: '0x' + 'b'.repeat(64), v: 28 })
    expect(post!.body.vaultAddress).toBeNull()
    expect(wrapper.emitted('approved')).toHaveLength(1)
  })

  it('a missing deposit is explained, and a later attempt takes a new nonce', async () => {
    wagmi.sign.mockResolvedValue(SIGNATURE)
    let answer: Reply = { status: 200, body: { status: 'err', response: 'Must deposit before performing actions. User: 0x1' } }
    const posts = exchange({ exchange: () => answer })
    const wrapper = await mountApprove()
    await button(wrapper, /Authorize Agent/).trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-testid="approve-error"]').text()).toContain('Hyperliquid requires a deposit before authorizing an agent.')
    answer = { status: 200, body: { status: 'ok' } }
    await new Promise((resolve) => setTimeout(resolve, 2))
    await button(wrapper, /Authorize Agent/).trigger('click')
    await flushPromises()
    expect(wrapper.emitted('approved')).toHaveLength(1)
    expect(posts[1]!.body.nonce).toBeGreaterThan(posts[0]!.body.nonce as number)
  })

  it.each([
    ['User rejected the request.', 'Signature rejected. You can try again — this is free.'],
    ['connector not connected', 'connector not connected'],
  ])('a wallet failure "%s" sends nothing and reads "%s"', async (message, shown) => {
    wagmi.sign.mockRejectedValue(new Error(message))
    const posts = exchange({})
    const wrapper = await mountApprove()
    await button(wrapper, /Authorize Agent/).trigger('click')
    await flushPromises()
    expect(posts).toEqual([])
    expect(wrapper.get('[data-testid="approve-error"]').text()).toBe(shown)
  })

  it('a refused exchange request shows its status and reply', async () => {
    wagmi.sign.mockResolvedValue(SIGNATURE)
    exchange({ exchange: () => ({ status: 422, body: { error: 'bad' } }) })
    const wrapper = await mountApprove()
    await button(wrapper, /Authorize Agent/).trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-testid="approve-error"]').text()).toBe('Hyperliquid exchange request failed: 422 {"error":"bad"}')
  })

  it('without a connected wallet nothing is signed', async () => {
    ;(wagmi.address as { value: string | undefined }).value = undefined
    const wrapper = await mountApprove()
    await button(wrapper, /Authorize Agent/).trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-testid="approve-error"]').text()).toBe('Wallet not connected')
    expect(wagmi.sign).not.toHaveBeenCalled()
    ;(wagmi.address as { value: string | undefined }).value = '0x1111111111111111111111111111111111111111'
  })
})
