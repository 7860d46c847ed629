import { readonly, ref, shallowReadonly, shallowRef } from 'vue'
import * as backend from '@/backend/commands'
import type { EngineStatus } from '@/backend/types'
import { pollEvery } from './poll'

export const STATUS_POLL_MS = 2000

const status = shallowRef<EngineStatus | null>(null)
const isStarting = ref(false)
const isStopping = ref(false)
let polling = false

// Each read replaces the status whole; a failed read keeps the last one.
async function refresh(): Promise<void> {
  try {
    status.value = await backend.getStatus()
  } catch {
    // The next tick tries again.
  }
}

async function start(coin: string, leverage: number): Promise<void> {
  isStarting.value = true
  try {
    await backend.startBot(coin, leverage)
    void refresh()
  } finally {
    isStarting.value = false
  }
}

async function stop(): Promise<void> {
  isStopping.value = true
  try {
    await backend.stopBot()
    void refresh()
  } finally {
    isStopping.value = false
  }
}

async function setSignalOnly(enabled: boolean): Promise<void> {
  await backend.setSignalOnly(enabled)
  void refresh()
}

export function useEngineStatus() {
  if (!polling) {
    polling = true
    pollEvery(STATUS_POLL_MS, refresh)
  }
  return {
    status: shallowReadonly(status),
    isStarting: readonly(isStarting),
    isStopping: readonly(isStopping),
    start,
    stop,
    setSignalOnly,
    refresh,
  }
}
