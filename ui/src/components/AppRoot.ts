// The root's screen rule, kept apart from the template so it can be tested with fake timers.
import { ref, watch, type Ref } from 'vue'

export const DISCONNECT_STOP_DELAY_MS = 2000
export const COMPLETION_GRACE_MS = 5000

export function useScreenRule(isConnected: Ref<boolean>, stopEngine: () => Promise<unknown>) {
  const completed = ref(false)
  const grace = ref(false)
  let disconnectTimer: ReturnType<typeof setTimeout> | undefined

  function onComplete(): void {
    completed.value = true
    grace.value = true
    setTimeout(() => {
      grace.value = false
    }, COMPLETION_GRACE_MS)
  }

  // A wallet that stays away for 2 s after set-up stops the engine, unless set-up only just
  // finished (the wallet library may still be settling its connection).
  watch(isConnected, (connected) => {
    clearTimeout(disconnectTimer)
    disconnectTimer = undefined
    if (connected || !completed.value) return
    disconnectTimer = setTimeout(() => {
      disconnectTimer = undefined
      if (grace.value) return
      stopEngine().catch(() => {})
      completed.value = false
    }, DISCONNECT_STOP_DELAY_MS)
  })

  return { completed, grace, onComplete }
}
