// The chart's layout and series as plain option objects, so they can be checked without a canvas.
import type { Candle, IndicatorRecord } from '@/backend/types'

export const CHART_COLORS = {
  text: '#8a9bae',
  grid: 'rgba(207,222,231,0.04)',
  up: '#00FF9C',
  down: '#ff716c',
  volumeUp: 'rgba(0,255,156,0.25)',
  volumeDown: 'rgba(255,113,108,0.25)',
  cdm: '#ffb84d',
  vpin: '#00E5FF',
  flow: '#00FF9C',
  obi: '#04D5FF',
  axis: 'rgba(207,222,231,0.08)',
  crosshair: 'rgba(0,229,255,0.2)',
} as const

export const MIN_VOLUME_CEILING = 0.001

export const INDICATOR_LINES = [
  { name: 'CDM', field: 'cdm_momentum', color: CHART_COLORS.cdm },
  { name: 'VPIN', field: 'vpin_rolling', color: CHART_COLORS.vpin },
  { name: 'Flow 1m', field: 'flow_imb_1m', color: CHART_COLORS.flow },
  { name: 'OBI', field: 'obi_weighted_imbalance', color: CHART_COLORS.obi },
] as const

const axisLabel = { color: CHART_COLORS.text, fontSize: 10 }

function caption(left: number, top: number | string, text: string, fill: string, bold = false) {
  return {
    type: 'text',
    left,
    top,
    style: { text, fill, font: `${bold ? 'bold ' : ''}10px monospace` },
  }
}

export function baseOption() {
  return {
    animation: false,
    grid: [
      { left: 60, right: 20, top: 30, bottom: '38%' },
      { left: 60, right: 20, top: '68%', bottom: '8%' },
    ],
    xAxis: [
      { type: 'category', gridIndex: 0, data: [] as string[], boundaryGap: true, show: false },
      {
        type: 'time',
        gridIndex: 1,
        axisLabel,
        axisLine: { lineStyle: { color: CHART_COLORS.axis } },
        splitLine: { show: false },
      },
    ],
    yAxis: [
      {
        gridIndex: 0,
        scale: true,
        splitLine: { lineStyle: { color: CHART_COLORS.grid } },
        axisLabel,
        axisLine: { show: false },
      },
      { gridIndex: 0, min: 0, max: 4 * MIN_VOLUME_CEILING, show: false },
      {
        gridIndex: 1,
        scale: true,
        splitLine: { lineStyle: { color: CHART_COLORS.grid } },
        axisLabel,
        axisLine: { show: false },
      },
    ],
    tooltip: {
      trigger: 'axis',
      axisPointer: { type: 'cross', lineStyle: { color: CHART_COLORS.crosshair }, crossStyle: { color: CHART_COLORS.crosshair } },
      backgroundColor: 'rgba(13,17,23,0.9)',
      borderColor: CHART_COLORS.axis,
      textStyle: { color: CHART_COLORS.text, fontSize: 11 },
    },
    axisPointer: { link: [{ xAxisIndex: [0, 1] }] },
    dataZoom: [
      { type: 'inside', xAxisIndex: [0, 1], zoomOnMouseWheel: false, moveOnMouseWheel: true },
      {
        type: 'slider',
        xAxisIndex: [0, 1],
        bottom: 0,
        height: 20,
        borderColor: CHART_COLORS.axis,
        fillerColor: 'rgba(0,229,255,0.08)',
        textStyle: { color: CHART_COLORS.text, fontSize: 10 },
      },
    ],
    graphic: [
      caption(10, 6, 'PRICE', CHART_COLORS.text, true),
      { ...caption(60, 6, 'VOL', 'rgba(0,229,255,0.5)') },
      caption(10, '64%', 'FLOW', CHART_COLORS.text, true),
      caption(45, '64%', 'CDM', CHART_COLORS.cdm),
      caption(80, '64%', 'VPIN', CHART_COLORS.vpin),
      caption(120, '64%', 'Flow', CHART_COLORS.flow),
      caption(160, '64%', 'OBI', CHART_COLORS.obi),
    ],
    series: [],
  }
}

export function candleCategory(time: number): string {
  return new Date(time).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })
}

// Bars use at most the lowest quarter of the price pane.
export function volumeCeiling(candles: readonly Candle[]): number {
  const largest = candles.reduce((max, candle) => Math.max(max, candle.volume ?? 0), 0)
  return 4 * Math.max(largest, MIN_VOLUME_CEILING)
}

export function dataOption(candles: readonly Candle[], indicators: readonly IndicatorRecord[]) {
  const series: Record<string, unknown>[] = [
    {
      name: 'Price',
      type: 'candlestick',
      xAxisIndex: 0,
      yAxisIndex: 0,
      barWidth: '98%',
      itemStyle: {
        color: CHART_COLORS.up,
        color0: CHART_COLORS.down,
        borderColor: CHART_COLORS.up,
        borderColor0: CHART_COLORS.down,
      },
      // ECharts reads candlesticks as [open, close, low, high].
      data: candles.map((c) => [c.open, c.close, c.low, c.high]),
    },
    {
      name: 'Volume',
      type: 'bar',
      xAxisIndex: 0,
      yAxisIndex: 1,
      barWidth: '60%',
      silent: true,
      data: candles.map((c) => ({
        value: c.volume,
        itemStyle: { color: (c.close ?? 0) >= (c.open ?? 0) ? CHART_COLORS.volumeUp : CHART_COLORS.volumeDown },
      })),
    },
  ]
  if (indicators.length > 0) {
    for (const line of INDICATOR_LINES) {
      series.push({
        name: line.name,
        type: 'line',
        xAxisIndex: 1,
        yAxisIndex: 2,
        showSymbol: false,
        symbol: 'none',
        lineStyle: { width: 1, color: line.color },
        itemStyle: { color: line.color },
        data: indicators.map((row) => [Math.floor(row.ts / 1000), row[line.field]]),
      })
    }
  }
  return {
    xAxis: [{ data: candles.map((c) => candleCategory(c.time)) }, {}],
    yAxis: [{}, { max: volumeCeiling(candles) }, {}],
    series,
  }
}
