import { readonly, ref } from 'vue'
import { agentWalletAddress, generateWallet } from '@/backend/commands'
import { errorText } from '@/bridge/client'
import type { GeneratedWallet } from '@/backend/types'

// "none" is the only answer that allows creating an agent: a failed lookup must never lead to
// a new agent, which would overwrite a stored (and maybe approved) agent key.
export type AgentLookup = 'pending' | 'found' | 'none' | 'failed'

const agentAddress = ref('')
const error = ref<string | null>(null)
const lookup = ref<AgentLookup>('pending')
const lookupError = ref<string | null>(null)
let settled: Promise<void> | null = null

function runLookup(): Promise<void> {
  lookup.value = 'pending'
  lookupError.value = null
  settled = agentWalletAddress()
    .then((address) => {
      if (address) {
        agentAddress.value = address
        lookup.value = 'found'
      } else {
        lookup.value = 'none'
      }
    })
    .catch((failure) => {
      lookupError.value = errorText(failure)
      lookup.value = 'failed'
    })
  return settled
}

async function generate(): Promise<GeneratedWallet | null> {
  error.value = null
  try {
    const wallet = await generateWallet()
    agentAddress.value = wallet.address
    lookup.value = 'found'
    return wallet
  } catch (failure) {
    error.value = errorText(failure)
    return null
  }
}

export function useAgentWallet() {
  if (!settled) void runLookup()
  return {
    agentAddress: readonly(agentAddress),
    error: readonly(error),
    lookup: readonly(lookup),
    lookupError: readonly(lookupError),
    // Resolves once the current lookup has answered or failed.
    lookupSettled: () => settled ?? Promise.resolve(),
    retryLookup: runLookup,
    generate,
  }
}
