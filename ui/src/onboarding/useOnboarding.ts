import { computed, readonly, ref } from 'vue'

export type OnboardingScreen =
  | 'inform'
  | 'connect-wallet'
  | 'agent-generate'
  | 'agent-deposit'
  | 'agent-approve'
  | 'confirmation'

export const STEPS = [
  { id: 'wallet', label: 'Wallet' },
  { id: 'agent', label: 'Agent' },
  { id: 'funding', label: 'Funding' },
  { id: 'ready', label: 'Ready' },
] as const

const STEP_OF_SCREEN: Record<OnboardingScreen, number | null> = {
  inform: null,
  'connect-wallet': 0,
  'agent-generate': 1,
  'agent-deposit': 2,
  'agent-approve': 1,
  confirmation: 3,
}

// Page-wide: survives the onboarding being removed and shown again, lost on reload.
const screen = ref<OnboardingScreen>('inform')
const handledAddress = ref('')

export function useOnboarding() {
  return {
    screen: readonly(screen),
    steps: STEPS,
    currentStepIndex: computed(() => STEP_OF_SCREEN[screen.value]),
    showStepIndicator: computed(() => screen.value !== 'inform'),
    handledAddress,
    goto: (next: OnboardingScreen) => {
      screen.value = next
    },
  }
}
