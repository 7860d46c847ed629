import { readonly, ref } from 'vue'
import { setNetwork } from '@/backend/commands'
import { SAVED_NETWORK } from './settings'

const synced = ref(false)
let started = false

// Tells the backend the page's network once per load; the screens wait for the answer
// (or its failure) so nothing is shown against a backend on another network.
export function useNetworkSync() {
  if (!started) {
    started = true
    setNetwork(SAVED_NETWORK)
      .catch((error) => console.error('[app] failed to sync network with backend', error))
      .finally(() => {
        synced.value = true
      })
  }
  return { synced: readonly(synced) }
}
