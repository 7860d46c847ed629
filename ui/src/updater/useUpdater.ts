import { readonly, ref } from 'vue'
import { invoke, openChannel } from '@/bridge/client'

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'ready'

interface UpdateOffer {
  rid: number
  version: string
}

type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

const status = ref<UpdateStatus>('idle')
const version = ref('')
const progress = ref(0)
const dismissed = ref(false)
let started = false
// The install still being written; a restart waits for it.
let installing: Promise<boolean> | null = null

const checkForUpdate = () => invoke<UpdateOffer | null>('plugin:updater|check')

async function check(): Promise<void> {
  status.value = 'checking'
  try {
    const offer = await checkForUpdate()
    if (offer) {
      version.value = offer.version
      status.value = 'available'
    } else {
      status.value = 'idle'
    }
  } catch {
    status.value = 'idle'
  }
}

async function downloadAndInstall(): Promise<boolean> {
  status.value = 'downloading'
  let channel: ReturnType<typeof openChannel> | undefined
  try {
    const offer = await checkForUpdate()
    if (!offer) {
      status.value = 'idle'
      return false
    }
    let received = 0
    let total = 0
    channel = openChannel<DownloadEvent>((message) => {
      if (message.event === 'Started') {
        received = 0
        total = message.data?.contentLength ?? 0
      } else if (message.event === 'Progress') {
        received += message.data.chunkLength
        if (total !== 0) progress.value = Math.round((received / total) * 100)
      } else if (message.event === 'Finished') {
        status.value = 'ready'
      }
    })
    await invoke('plugin:updater|download_and_install', { rid: offer.rid, onEvent: channel.name })
    status.value = 'ready'
    return true
  } catch {
    status.value = 'idle'
    return false
  } finally {
    channel?.close()
  }
}

async function install(): Promise<void> {
  installing = downloadAndInstall()
  await installing
}

function dismiss(): void {
  dismissed.value = true
}

// "Finished" arrives when the download ends, before the install is written; restarting then
// would run the old program or a half-written one, so wait for the install to answer.
async function restart(): Promise<void> {
  if (installing && !(await installing)) return
  try {
    await invoke('plugin:process|restart')
  } catch (error) {
    console.error('[updater] restart failed', error)
  }
}

export function useUpdater() {
  if (!started) {
    started = true
    void check()
  }
  return {
    status: readonly(status),
    version: readonly(version),
    progress: readonly(progress),
    dismissed: readonly(dismissed),
    check,
    install,
    dismiss,
    restart,
  }
}
