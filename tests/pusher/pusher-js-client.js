// The local push service driven by the standard Pusher JavaScript client, unchanged: it must
// connect, authorize the demo user's private channel through the service's /pusher/auth,
// receive an event triggered over the HTTP trigger API and over POST /dev/push, and get its
// pings answered.
//
//   node pusher-js-client.js <path of ferrow-dev-service>
//
// Exits 0 when every step passed. Without pusher-js it exits 77 (skipped), or 1 under CI=true,
// where scripts/setup has installed it and its absence is a fault of the machine's set-up.
'use strict';

let Pusher;
try {
    Pusher = require('pusher-js');
} catch (error) {
    if (process.env.CI === 'true') {
        console.log('pusher-js is not installed (scripts/setup installs it)');
        process.exit(1);
    }
    console.log('pusher-js is not installed; skipped');
    process.exit(77);
}
const { spawn } = require('child_process');
const crypto = require('crypto');
const http = require('http');

const servicePath = process.argv[2];
// 30 s times the tests' time scale (tests/testing/TimeScale.h), within the CTest bound of 60 s.
const timeScale = Number(process.env.FERROW_TEST_TIME_SCALE) > 0 ? Number(process.env.FERROW_TEST_TIME_SCALE) : 1;
const deadline = setTimeout(() => fail('timed out'), Math.min(30000 * timeScale, 55000));
let service;

function fail(message) {
    console.error('FAIL: ' + message);
    if (service)
        service.kill('SIGTERM');
    process.exit(1);
}

function request(port, method, path, headers, body) {
    return new Promise((resolve, reject) => {
        const req = http.request({ host: '127.0.0.1', port, method, path, headers }, (res) => {
            let data = '';
            res.on('data', (chunk) => (data += chunk));
            res.on('end', () => resolve({ status: res.statusCode, body: data }));
        });
        req.on('error', reject);
        req.end(body);
    });
}

function startService() {
    return new Promise((resolve) => {
        service = spawn(servicePath, ['--demo', '--port', '0', '--quiet'], { stdio: ['ignore', 'pipe', 'inherit'] });
        let output = '';
        service.stdout.on('data', (chunk) => {
            output += chunk;
            const http = /listening on (\d+)/.exec(output);
            const push = /push: ws:\/\/localhost:(\d+) \(app key ([^)]+)\)/.exec(output);
            if (http && push)
                resolve({ port: Number(http[1]), pushPort: Number(push[1]), key: push[2] });
        });
        service.on('exit', (code) => fail('the service ended with ' + code));
    });
}

// Pusher's signed trigger request, as its server libraries make it.
async function triggerOverHttpApi(port, channel, name, data) {
    const body = JSON.stringify({ name, channels: [channel], data: JSON.stringify(data) });
    const path = '/apps/1/events';
    const params = {
        auth_key: 'ferrow-dev',
        auth_timestamp: String(Math.floor(Date.now() / 1000)),
        auth_version: '1.0',
        body_md5: crypto.createHash('md5').update(body).digest('hex'),
    };
    const query = Object.keys(params).sort().map((k) => `${k}=${params[k]}`).join('&');
    const signature = crypto.createHmac('sha256', 'ferrow-dev-pusher-secret').update(`POST\n${path}\n${query}`).digest('hex');
    return request(port, 'POST', `${path}?${query}&auth_signature=${signature}`, { 'Content-Type': 'application/json' }, body);
}

async function main() {
    const { port, pushPort, key } = await startService();
    const form = 'grant_type=password&scope=&username=demo&password=ferrow-demo&enterprise_account=demo'
        + '&client_id=ferrow-dev-osx&client_secret=ferrow-dev-osx-secret';
    const token = await request(port, 'POST', '/oauth/token', { 'Content-Type': 'application/x-www-form-urlencoded' }, form);
    if (token.status !== 200)
        fail('no token: ' + token.status + ' ' + token.body);
    const bearer = 'Bearer ' + JSON.parse(token.body).access_token;

    const pusher = new Pusher(key, {
        wsHost: 'localhost', wsPort: pushPort, forceTLS: false, enabledTransports: ['ws'], disableStats: true,
        cluster: 'local', activityTimeout: 500, pongTimeout: 5000,
        channelAuthorization: { endpoint: `http://127.0.0.1:${port}/pusher/auth`, transport: 'ajax', headers: { Authorization: bearer } },
    });
    let pongs = 0;
    pusher.connection.bind('message', (message) => {
        if (message.event === 'pusher:pong')
            pongs += 1;
    });
    pusher.connection.bind('error', (error) => fail('connection error ' + JSON.stringify(error)));

    const channelName = 'private-account-development-1-demo';
    const channel = pusher.subscribe(channelName);
    await new Promise((resolve) => {
        channel.bind('pusher:subscription_succeeded', resolve);
        channel.bind('pusher:subscription_error', (status) => fail('subscription refused: ' + JSON.stringify(status)));
    });
    console.log('subscribed with socket ' + pusher.connection.socket_id);

    const received = [];
    channel.bind('item_mail', (data) => received.push(data));
    const triggered = await triggerOverHttpApi(port, channelName, 'item_mail', { id: 1, via: 'api' });
    if (triggered.status !== 200)
        fail('trigger refused: ' + triggered.status + ' ' + triggered.body);
    const pushed = await request(port, 'POST', '/dev/push', { 'Content-Type': 'application/json' },
        JSON.stringify({ login: 'demo', event: 'item_mail', data: { id: 2, via: 'dev' } }));
    if (pushed.status !== 200)
        fail('dev push refused: ' + pushed.status);

    while (received.length < 2 || pongs < 1)
        await new Promise((resolve) => setTimeout(resolve, 50));
    if (received[0].via !== 'api' || received[1].via !== 'dev' || received[1].id !== 2)
        fail('unexpected events ' + JSON.stringify(received));
    console.log('received ' + received.length + ' events and ' + pongs + ' pong(s)');

    pusher.disconnect();
    clearTimeout(deadline);
    service.removeAllListeners('exit');
    service.kill('SIGTERM');
    console.log('1 passed, 0 failed');
}

main().catch((error) => fail(error.stack || String(error)));
