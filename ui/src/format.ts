// Text forms shared by the dashboard. The backend writes non-finite numbers as null; every
// formatter shows those as a dash instead of breaking.
export const DASH = '—'

export type MaybeNumber = number | null | undefined

export function isNumber(value: MaybeNumber): value is number {
  return typeof value === 'number' && Number.isFinite(value)
}

export function fixed(value: MaybeNumber, decimals: number): string {
  return isNumber(value) ? value.toFixed(decimals) : DASH
}

export function signed(value: MaybeNumber, decimals: number): string {
  if (!isNumber(value)) return DASH
  return (value >= 0 ? '+' : '') + value.toFixed(decimals)
}

export function dollars(value: MaybeNumber, decimals: number): string {
  return isNumber(value) ? '$' + value.toFixed(decimals) : DASH
}

// "+$12.34" for a gain, "$-5.25" for a loss.
export function signedDollars(value: MaybeNumber): string {
  if (!isNumber(value)) return DASH
  return (value >= 0 ? '+$' : '$') + value.toFixed(2)
}

export function bps(value: MaybeNumber): string {
  return isNumber(value) ? signed(value, 1) + ' bps' : DASH
}

export function percentOfFraction(value: MaybeNumber): string {
  return isNumber(value) ? (value * 100).toFixed(1) + '%' : DASH
}

export function integer(value: MaybeNumber): string {
  return isNumber(value) ? String(Math.trunc(value)) : DASH
}

export function timeOfDay(milliseconds: number): string {
  return new Date(milliseconds).toLocaleTimeString()
}
