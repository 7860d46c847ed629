// Runs the browser tests with node's own test runner.
import { spawnSync } from 'node:child_process'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const result = spawnSync(process.execPath, ['--test', '--test-concurrency=1', join(here, 'dashboard.test.mjs'), join(here, 'onboarding.test.mjs')], {
  stdio: 'inherit',
})
process.exit(result.status ?? 1)
