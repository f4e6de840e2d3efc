/*!
 * Vega 5 (BSD-3-Clause, Copyright 2015-2021 UW Interactive Data Lab) with the d3 modules it uses
 * (ISC or BSD-3-Clause, Copyright 2010-2021 Mike Bostock), topojson-client (ISC) and, in
 * vega-expression, a parser based on Esprima (BSD-2-Clause). Bundled from Debian's node-vega.
 */
// The parts of the chart library the report page uses: a view, the parser of a chart's
// description, and the transforms, registered the way the library's own index registers them.
import {extend} from 'vega-util';
import {transforms} from 'vega-dataflow';
import * as tx from 'vega-transforms';
import * as vtx from 'vega-view-transforms';
import * as encode from 'vega-encode';

extend(transforms, tx, vtx, encode);

export {View} from 'vega-view';
export {parse} from 'vega-parser';
