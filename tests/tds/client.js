// A second client of the suite's scripted TDS server: runs one scenario against 127.0.0.1:PORT
// and writes what it saw, one JSON object a line, for the C++ test that started the server.
//
//   node client.js SCENARIO PORT
//
// Scenarios: types (a batch and a parameterised statement reading every column type), error (a
// statement the server fails), transaction (begin, a statement, commit; begin, rollback), drop (a
// connection the server drops in the middle of an answer).
'use strict';

const { Connection, Request, TYPES } = require('tedious');

const [scenario, port] = process.argv.slice(2);

function say(what) {
  process.stdout.write(JSON.stringify(what) + '\n');
}

function value(v) {
  if (v === null || v === undefined) return null;
  if (v instanceof Date) return v.toISOString();
  return String(v);
}

const connection = new Connection({
  server: '127.0.0.1',
  authentication: { type: 'default', options: { userName: 'orvo', password: 'not-a-secret' } },
  options: {
    port: Number(port),
    database: 'ERP',
    encrypt: false,
    trustServerCertificate: true,
    connectTimeout: 5000,
    requestTimeout: 5000,
    useUTC: true,
  },
});

// Runs `sql` (as a batch, or as a parameterised statement when params are given); resolves with
// the rows, each as an object of column name to text.
function run(sql, params) {
  return new Promise((resolve, reject) => {
    const rows = [];
    const request = new Request(sql, (err) => (err ? reject(err) : resolve(rows)));
    request.on('row', (columns) => {
      const row = {};
      for (const c of columns) row[c.metadata.colName] = value(c.value);
      rows.push(row);
    });
    if (params) {
      for (const [name, type, v] of params) request.addParameter(name, type, v);
      connection.execSql(request);
    } else {
      connection.execSqlBatch(request);
    }
  });
}

function transaction(method) {
  return new Promise((resolve, reject) =>
    connection[method]((err) => (err ? reject(err) : resolve())),
  );
}

async function main() {
  switch (scenario) {
    case 'types':
      say({ rows: await run('SELECT * FROM everything') });
      say({
        rows: await run('SELECT v FROM t WHERE id = @id AND name = @name', [
          ['id', TYPES.Int, 42],
          ['name', TYPES.NVarChar, '班组'],
        ]),
      });
      break;
    case 'error':
      try {
        await run('SELECT FName FROM t_Missing');
        say({ error: null });
      } catch (e) {
        say({ error: { number: e.number, state: e.state, class: e.class, message: e.message } });
      }
      say({ rows: await run('SELECT 1 AS n') });
      break;
    case 'transaction':
      await transaction('beginTransaction');
      await run('UPDATE a SET b = 1');
      await transaction('commitTransaction');
      await transaction('beginTransaction');
      await run('UPDATE a SET b = 2');
      await transaction('rollbackTransaction');
      say({ done: true });
      break;
    case 'drop':
      try {
        await run('SELECT * FROM dropped');
        say({ error: null });
      } catch (e) {
        say({ error: { code: e.code || null, message: e.message } });
      }
      break;
    default:
      throw new Error('no scenario ' + scenario);
  }
}

connection.on('connect', (err) => {
  if (err) {
    say({ connectError: err.message });
    process.exit(2);
  }
  main()
    .then(() => {
      connection.close();
      process.exit(0);
    })
    .catch((e) => {
      say({ failed: e.message });
      process.exit(1);
    });
});
connection.on('error', () => {});  // a dropped connection is reported to the request
connection.connect();
