// Draws the report's charts into their boxes from the data the page holds. Errors arrive as counts
// of ten-thousandths and are shown with four decimals, as the tool writes them.
//
// window.kelvornReport holds the views by the name of their box (views.generations is drawn in
// #chart-generations) and `drawn`, a promise that settles once every chart is drawn or one failed.
'use strict';
(function () {
  const data = JSON.parse(document.getElementById('report-data').textContent);
  const target = data.target / 1e4;
  const SeriesColours = ['#2f6db5', '#d9822b', '#3a9b5c', '#b5443a', '#7d5ba6'];
  const TargetColour = '#b5443a';
  const FullWidth = 1090;
  const HalfWidth = 490;
  const QuarterWidth = 208;  // 16 heat map cells of 13 pixels
  const config = {
    font: '"DejaVu Sans", "Helvetica Neue", Arial, sans-serif',
    axis: {labelFontSize: 11, titleFontSize: 12, titleFontWeight: 'bold', gridColor: '#e6e9ee', titlePadding: 6},
    legend: {labelFontSize: 11, titleFontSize: 12},
    view: {stroke: null},
  };
  const error = (count) => count / 1e4;
  // Math.min(...values) runs out of stack for long arrays.
  const lowest = (values) => values.reduce((a, b) => Math.min(a, b), Infinity);
  const highest = (values) => values.reduce((a, b) => Math.max(a, b), -Infinity);
  const errorText = (value) => value.toFixed(4);

  // [low, high] of the values (and the target when there is one), widened a little so that no point
  // sits on the frame.
  function errorDomain(values) {
    const all = target !== 0 ? values.concat([target]) : values;
    const low = lowest(all);
    const high = highest(all);
    const margin = high > low ? (high - low) * 0.05 : Math.max(Math.abs(high) * 0.05, 0.0005);
    return [low - margin, high + margin];
  }

  function errorScale(values) {
    return {name: 'y', type: 'linear', domain: errorDomain(values), range: 'height', zero: false, nice: false};
  }

  function axes(xTitle, yTitle, xAxis) {
    return [
      Object.assign({orient: 'bottom', scale: 'x', title: xTitle, grid: true}, xAxis || {}),
      {orient: 'left', scale: 'y', title: yTitle, format: '.4f', grid: true},
    ];
  }

  function targetMarks() {
    if (target === 0) return [];
    return [{
      type: 'rule',
      encode: {update: {
        x: {value: 0}, x2: {signal: 'width'}, y: {scale: 'y', value: target},
        stroke: {value: TargetColour}, strokeDash: {value: [5, 4]}, strokeWidth: {value: 1.5},
      }},
    }, {
      type: 'text',
      encode: {update: {
        x: {signal: 'width'}, y: {scale: 'y', value: target}, dy: {value: -4}, align: {value: 'right'},
        text: {value: 'target ' + errorText(target)}, fill: {value: TargetColour}, fontSize: {value: 11},
      }},
    }];
  }

  // Lines over a shared x axis. Each series: {name, points: [{x, y, tip}], step, symbols}.
  function lineChart(options) {
    const series = options.series;
    const chart = {
      width: options.width, height: options.height || 260, padding: 5, config,
      data: series.map((s, i) => ({name: 's' + i, values: s.points})),
      scales: [
        Object.assign({name: 'x', type: 'linear', range: 'width', zero: false, nice: false}, options.xScale),
        options.yScale || errorScale(series.flatMap((s) => s.points.map((p) => p.y))),
        {name: 'colour', type: 'ordinal', domain: series.map((s) => s.name), range: SeriesColours},
      ],
      axes: options.axes || axes(options.xTitle, options.yTitle, options.xAxis),
      legends: series.length > 1 ? [{fill: 'colour', stroke: 'colour', orient: options.legendOrient || 'top-right',
                                    symbolType: 'stroke', fillColor: 'rgba(255,255,255,0.85)', padding: 4,
                                    labelLimit: 300}] : [],
      marks: options.yScale ? [] : targetMarks(),
    };
    series.forEach((s, i) => {
      const colour = SeriesColours[i % SeriesColours.length];
      chart.marks.push({
        type: 'line', from: {data: 's' + i},
        encode: {update: {
          x: {scale: 'x', field: 'x'}, y: {scale: 'y', field: 'y'}, stroke: {value: colour},
          strokeWidth: {value: 2}, interpolate: {value: s.step ? 'step-after' : 'linear'},
          defined: {signal: 'datum.y !== null'},
        }},
      });
      if (s.symbols) {
        chart.marks.push({
          type: 'symbol', from: {data: 's' + i},
          encode: {update: {
            x: {scale: 'x', field: 'x'}, y: {scale: 'y', field: 'y'}, fill: {value: colour},
            size: {value: s.symbols}, tooltip: {field: 'tip'},
          }},
        });
      }
    });
    return chart;
  }

  // A ranked setting of the page data: {seconds, error, learningRate, momentum, neurons, epochs,
  // generation, individual}; generation 0 for a setting of the exhaustive map.
  function rankedTip(item) {
    const tip = {
      Error: errorText(error(item.error)), 'Learning rate': item.learningRate, Momentum: item.momentum,
      Neurons: item.neurons, Epochs: item.epochs,
    };
    if (item.generation !== 0) Object.assign(tip, {Generation: item.generation, Individual: item.individual});
    tip.Seconds = item.seconds.toFixed(2);
    return tip;
  }

  // The best error as a step line over the seconds, carried on to the end of the search.
  function timeChart(improvements, width) {
    const points = improvements.map((item) => ({x: item.seconds, y: error(item.error), tip: rankedTip(item)}));
    const line = points.slice();
    if (line.length !== 0 && data.elapsed > line[line.length - 1].x) {
      line.push({x: data.elapsed, y: line[line.length - 1].y, tip: null});
    }
    const chart = lineChart({
      width, xTitle: 'Seconds since the start', yTitle: 'Best error',
      xScale: {domain: [0, Math.max(data.elapsed, line.length ? line[line.length - 1].x : 0, 1e-3)], zero: true},
      series: [{name: 'Best so far', points: line, step: true}],
    });
    chart.data.push({name: 'hits', values: points});
    chart.marks.push({
      type: 'symbol', from: {data: 'hits'},
      encode: {update: {x: {scale: 'x', field: 'x'}, y: {scale: 'y', field: 'y'}, fill: {value: SeriesColours[0]},
                        size: {value: 36}, tooltip: {field: 'tip'}}},
    });
    return chart;
  }

  function generationsChart(genetic) {
    const shownName = genetic.showsReported ? 'Reported candidate' : "Generation's best";
    const best = genetic.generations.map(({generation: g, bestSoFar: b}) =>
      ({x: g, y: error(b), tip: {Generation: g, 'Best so far': errorText(error(b))}}));
    const shown = genetic.generations.map(({generation: g, shown: s}) =>
      ({x: g, y: error(s), tip: {Generation: g, [shownName]: errorText(error(s))}}));
    const last = genetic.generations.length ? genetic.generations[genetic.generations.length - 1].generation : 1;
    return lineChart({
      width: FullWidth, xTitle: 'Generation', yTitle: 'Error',
      xScale: {domain: [Math.min(1, last), Math.max(last, 2)]}, xAxis: {format: 'd', tickMinStep: 1},
      series: [{name: 'Best so far', points: best, step: true},
               {name: shownName, points: shown, symbols: genetic.generations.length <= 200 ? 18 : 0}],
    });
  }

  const SliceDomains = [[0, 7.5], [0, 1.875], [0, 30], [0, 6000]];
  const SliceTitles = ['Learning rate', 'Momentum', 'Neurons', 'Epochs'];

  function sliceChart(genetic, axis) {
    const points = genetic.slices[axis].map(({value, error: e, firstGeneration: generation, count}) => ({
      x: value, y: error(e), generation, count,
      tip: {[SliceTitles[axis]]: value, Error: errorText(error(e)), 'First in generation': generation, Candidates: count},
    }));
    const allErrors = genetic.slices.flatMap((slice) => slice.map((p) => error(p.error)));
    const lastGeneration = Math.max(1, highest(genetic.generations.map((g) => g.generation)));
    const [low, high] = SliceDomains[axis];
    const pad = (high - low) * 0.04;
    return {
      width: QuarterWidth, height: 200, padding: 5, config,
      data: [{name: 'points', values: points}],
      scales: [
        {name: 'x', type: 'linear', domain: [low - pad, high + pad], range: 'width', zero: false, nice: false},
        errorScale(allErrors),
        {name: 'colour', type: 'linear', domain: [1, Math.max(2, lastGeneration)], range: {scheme: 'viridis'}},
        {name: 'size', type: 'sqrt', domain: [1, Math.max(2, highest(points.map((p) => p.count)))], range: [16, 120]},
      ],
      axes: [
        Object.assign({orient: 'bottom', scale: 'x', title: SliceTitles[axis], grid: true},
                      axis === 3 ? {values: [0, 2000, 4000, 6000], format: 'd'} : {tickCount: 5}),
        {orient: 'left', scale: 'y', title: 'Error', format: '.4f', grid: true},
      ],
      legends: axis === 3 ? [{fill: 'colour', title: 'Generation', orient: 'bottom', direction: 'horizontal',
                              gradientLength: 160, format: 'd'}] : [],
      marks: targetMarks().concat([{
        type: 'symbol', from: {data: 'points'},
        encode: {update: {
          x: {scale: 'x', field: 'x'}, y: {scale: 'y', field: 'y'}, fill: {scale: 'colour', field: 'generation'},
          size: {scale: 'size', field: 'count'}, fillOpacity: {value: 0.75}, tooltip: {field: 'tip'},
        }},
      }]),
    };
  }

  const learningRates = Array.from({length: 16}, (_, i) => i * 0.5);
  const momenta = Array.from({length: 16}, (_, i) => i * 0.125);

  // The best over epochs of each (learning rate, momentum) for one neuron count.
  function heatMapChart(exhaustive, index) {
    const map = exhaustive.maps[index];
    const distance = (e) => Math.abs(e - data.target) / 1e4;
    const cells = map.cells.map(({rate: lr, momentum: m, error: e, epochs}) => ({
      lr: learningRates[lr], m: momenta[m], d: distance(e),
      tip: {'Learning rate': learningRates[lr], Momentum: momenta[m], Neurons: map.neurons,
            Error: errorText(error(e)), 'Best at epochs': epochs},
    }));
    let low = Infinity;
    for (const m of exhaustive.maps) for (const c of m.cells) low = Math.min(low, distance(c.error));
    const high = Math.max(exhaustive.colourLimit / 1e4, low + 1e-4);
    const best = exhaustive.best;
    const marks = [
      {type: 'rect', encode: {update: {x: {value: 0}, y: {value: 0}, width: {signal: 'width'},
                                      height: {signal: 'height'}, fill: {value: '#d0d4da'}}}},
      {type: 'rect', from: {data: 'cells'},
       encode: {update: {
         x: {scale: 'x', field: 'lr'}, width: {scale: 'x', band: 1}, y: {scale: 'y', field: 'm'},
         height: {scale: 'y', band: 1}, fill: {scale: 'colour', field: 'd'}, tooltip: {field: 'tip'},
       }}},
    ];
    if (index === 0 && best) {
      marks.push({type: 'rect',
                  encode: {update: {
                    x: {scale: 'x', value: best.learningRate}, width: {scale: 'x', band: 1},
                    y: {scale: 'y', value: best.momentum},
                    height: {scale: 'y', band: 1}, fill: {value: null}, stroke: {value: '#e0202a'},
                    strokeWidth: {value: 2},
                  }}});
    }
    return {
      width: QuarterWidth, height: QuarterWidth, padding: 5, config,
      data: [{name: 'cells', values: cells}],
      scales: [
        {name: 'x', type: 'band', domain: learningRates, range: 'width', padding: 0},
        {name: 'y', type: 'band', domain: momenta, range: 'height', padding: 0, reverse: true},
        {name: 'colour', type: 'linear', domain: [low, high], clamp: true, zero: false, nice: false,
         range: {scheme: 'viridis'}, reverse: true},
      ],
      axes: [
        {orient: 'bottom', scale: 'x', title: 'Learning rate', values: [0, 1, 2, 3, 4, 5, 6, 7]},
        {orient: 'left', scale: 'y', title: 'Momentum', values: [0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75]},
      ],
      legends: [{fill: 'colour', title: target === 0 ? 'Error' : 'Distance to target', orient: 'bottom',
                 direction: 'horizontal', gradientLength: QuarterWidth - 40, format: '.4f', tickCount: 3}],
      marks,
    };
  }

  function neuronsChart(exhaustive) {
    const points = exhaustive.neurons.map((item) => ({x: item.neurons, y: error(item.error), tip: rankedTip(item)}));
    return lineChart({
      width: HalfWidth, xTitle: 'Neurons', yTitle: 'Best error',
      xScale: {domain: [-0.5, 30.5]}, xAxis: {values: [0, 5, 10, 15, 20, 25, 30]},
      series: [{name: 'Best error', points, symbols: 30}],
    });
  }

  function epochsChart(exhaustive) {
    const series = exhaustive.curves.map((curve) => {
      const b = curve.best;
      return {
        name: 'learning rate ' + b.learningRate + ', momentum ' + b.momentum + ', ' + b.neurons +
          (b.neurons === 1 ? ' neuron' : ' neurons'),
        points: curve.errors.map((e, step) => ({
          x: step * 100, y: e === null ? null : error(e),
          tip: e === null ? null : {Epochs: step * 100, Error: errorText(error(e))},
        })),
      };
    });
    const chart = lineChart({
      width: HalfWidth, xTitle: 'Epochs', yTitle: 'Error', xScale: {domain: [-100, 6100]},
      xAxis: {values: [0, 1000, 2000, 3000, 4000, 5000, 6000], format: 'd'},
      yScale: errorScale(series.flatMap((s) => s.points.filter((p) => p.y !== null).map((p) => p.y))),
      series, legendOrient: 'top-right',
    });
    chart.marks = targetMarks().concat(chart.marks);
    return chart;
  }

  function progressChart(exhaustive) {
    const points = exhaustive.progress.map(({seconds, done}) =>
      ({x: seconds, y: done, tip: {Seconds: seconds.toFixed(2), Trainings: done}}));
    return lineChart({
      width: HalfWidth, xTitle: 'Seconds since the start', yTitle: 'Trainings done',
      xScale: {domain: [0, Math.max(data.elapsed, 1e-3)], zero: true},
      yScale: {name: 'y', type: 'linear', domain: [0, exhaustive.trainings], range: 'height'},
      axes: [{orient: 'bottom', scale: 'x', title: 'Seconds since the start', grid: true},
             {orient: 'left', scale: 'y', title: 'Trainings done', grid: true, format: ',d'}],
      series: [{name: 'Trainings done', points}],
    });
  }

  // Predicted against actual values: points, or the counts of a grid when the rows are many.
  function predictionChart(figure, colour) {
    let low;
    let high;
    let marks;
    const dataSets = [];
    const scales = [];
    if (figure.points) {
      const values = figure.points.flatMap((point) => [point.actual, point.predicted]);
      low = lowest(values);
      high = highest(values);
      dataSets.push({name: 'points', values: figure.points.map(({actual: a, predicted: p}) =>
        ({a, p, tip: {Actual: a, Predicted: p}}))});
      marks = [{type: 'symbol', from: {data: 'points'},
                encode: {update: {x: {scale: 'x', field: 'a'}, y: {scale: 'y', field: 'p'}, fill: {value: colour},
                                  fillOpacity: {value: 0.6}, size: {value: 30}, tooltip: {field: 'tip'}}}}];
    } else {
      low = figure.low;
      high = figure.high;
      const width = (high - low) / figure.bins;
      dataSets.push({name: 'bins', values: figure.density.map(({actualBin: i, predictedBin: j, rows: count}) => ({
        a0: low + i * width, a1: low + (i + 1) * width, p0: low + j * width, p1: low + (j + 1) * width, count,
        tip: {Rows: count},
      }))});
      scales.push({name: 'colour', type: 'log', domain: [1, Math.max(2, highest(figure.density.map((d) => d.rows)))],
                   range: {scheme: 'blues'}});
      marks = [{type: 'rect', from: {data: 'bins'},
                encode: {update: {x: {scale: 'x', field: 'a0'}, x2: {scale: 'x', field: 'a1'},
                                  y: {scale: 'y', field: 'p0'}, y2: {scale: 'y', field: 'p1'},
                                  fill: {scale: 'colour', field: 'count'}, tooltip: {field: 'tip'}}}}];
    }
    if (!(high > low)) {
      low -= 0.5;
      high += 0.5;
    }
    const pad = (high - low) * 0.04;
    const domain = [low - pad, high + pad];
    return {
      width: HalfWidth - 60, height: HalfWidth - 60, padding: 5, config,
      data: dataSets.concat([{name: 'diagonal', values: [{v: domain[0]}, {v: domain[1]}]}]),
      scales: [
        {name: 'x', type: 'linear', domain, range: 'width', zero: false, nice: false},
        {name: 'y', type: 'linear', domain, range: 'height', zero: false, nice: false},
      ].concat(scales),
      axes: [{orient: 'bottom', scale: 'x', title: 'Actual value', grid: true},
             {orient: 'left', scale: 'y', title: 'Predicted value', grid: true}],
      legends: scales.length ? [{fill: 'colour', title: 'Rows', orient: 'right', format: ',d'}] : [],
      marks: [{type: 'line', from: {data: 'diagonal'},
               encode: {update: {x: {scale: 'x', field: 'v'}, y: {scale: 'y', field: 'v'},
                                 stroke: {value: '#8a93a0'}, strokeDash: {value: [4, 4]}}}}].concat(marks),
    };
  }

  // The charts whose boxes the page has, by box name.
  const builders = {
    'generations': () => generationsChart(data.genetic),
    'genetic-time': () => timeChart(data.genetic.improvements, FullWidth),
    'slice-learning-rate': () => sliceChart(data.genetic, 0),
    'slice-momentum': () => sliceChart(data.genetic, 1),
    'slice-neurons': () => sliceChart(data.genetic, 2),
    'slice-epochs': () => sliceChart(data.genetic, 3),
    'neurons': () => neuronsChart(data.exhaustive),
    'epochs': () => epochsChart(data.exhaustive),
    'exhaustive-time': () => timeChart(data.exhaustive.improvements, HalfWidth),
    'progress': () => progressChart(data.exhaustive),
    'predictions': () => predictionChart(data.network.all, SeriesColours[0]),
    'held-out': () => predictionChart(data.network.heldOut, SeriesColours[1]),
  };
  (data.exhaustive ? data.exhaustive.maps : []).forEach((_, i) => {
    builders['heatmap-' + i] = () => heatMapChart(data.exhaustive, i);
  });

  const views = {};
  const drawings = Array.from(document.querySelectorAll('.view')).map(async (box) => {
    const name = box.id.replace(/^chart-/, '');
    try {
      if (!builders[name]) throw new Error('no chart of this name');
      const view = new vega.View(vega.parse(builders[name]()), {renderer: 'canvas', container: box, hover: true});
      views[name] = view;
      await view.runAsync();
    } catch (failure) {
      box.innerHTML = '';
      const message = document.createElement('p');
      message.className = 'failed';
      message.textContent = 'This chart could not be drawn: ' + failure.message;
      box.appendChild(message);
      console.error('chart ' + name + ': ' + (failure.stack || failure));
      throw failure;
    }
  });
  window.kelvornReport = {views, drawn: Promise.all(drawings).then(() => Object.keys(views))};
})();
