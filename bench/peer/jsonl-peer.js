// The comparison peer for the request benchmark: a plain JSON-lines server
// answering "ping" and "clock" with readline and JSON.stringify.
'use strict';
const readline = require('readline');
const rl = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
rl.on('line', (line) => {
  let reply;
  try {
    const request = JSON.parse(line);
    if (request.cmd === 'ping') reply = { ok: true, platform: 'macos' };
    else if (request.cmd === 'clock') reply = { ok: true, now_ns: Number(process.hrtime.bigint()) };
    else reply = { ok: false, error: 'unknown_command' };
  } catch (e) {
    reply = { ok: false, error: 'bad_request' };
  }
  process.stdout.write(JSON.stringify(reply) + '\n');
});
