import { shallowReadonly, shallowRef } from 'vue'
import { getLiveSnapshot } from '@/backend/commands'
import type { LiveSnapshot } from '@/backend/types'
import { pollEvery } from './poll'

export const SNAPSHOT_POLL_MS = 1000

const snapshot = shallowRef<LiveSnapshot | null>(null)
let polling = false

// A null answer means no engine runs: the last snapshot stays on screen.
async function poll(): Promise<void> {
  try {
    const next = await getLiveSnapshot()
    if (next !== null) snapshot.value = next
  } catch (error) {
    console.error('[useEngineStream] invoke failed:', error)
  }
}

export function useEngineStream() {
  if (!polling) {
    polling = true
    pollEvery(SNAPSHOT_POLL_MS, poll)
  }
  return { snapshot: shallowReadonly(snapshot) }
}
