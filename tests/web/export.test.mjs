// The CSV download's reordering under node: the service's CSV records put in the shown order
// keep their bytes, whatever their fields hold (quotes, commas, line breaks inside quotes).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { csvInOrder } from '../../web/js/export.js';

const HEADER = 'FWorkBillNo,FItemName,FWBInterID';
const csv = (...records) => [HEADER, ...records].map((r) => `${r}\r\n`).join('');

test('the records come in the order of the ids, byte for byte', () => {
  const a = 'WB-1,plain,1';
  const b = '"WB-2","two\r\nlines, and ""quotes""",2';
  const c = 'WB-3,"a\rb\nc",3';
  const cases = [
    { name: 'reversed', ids: [3, 2, 1], text: csv(a, b, c), want: csv(c, b, a) },
    { name: 'as it was', ids: [1, 2, 3], text: csv(a, b, c), want: csv(a, b, c) },
    { name: 'a shown line the service no longer lists', ids: [2, 9, 1], text: csv(a, b), want: csv(b, a) },
    { name: 'a line the service lists but the page does not show', ids: [3], text: csv(a, c), want: csv(c) },
    { name: 'no lines', ids: [], text: csv(), want: csv() },
  ];
  for (const t of cases) assert.equal(csvInOrder(t.text, t.ids), t.want, t.name);
});
