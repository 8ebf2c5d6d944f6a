// Parses every address of the corpus with Node's URL and with url_probe, and reports every field
// on which they differ.
//
//   node compare.mjs <url_probe> <corpus.txt>
//
// Corpus lines are raw bytes (no escapes); empty lines and lines starting with '#' are skipped.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const fields = ['ok', 'href', 'scheme', 'username', 'password', 'host', 'port', 'pathname',
                'query', 'fragment'];

function corpusLines(path) {
    const bytes = readFileSync(path);
    const lines = [];
    let begin = 0;
    for (let i = 0; i <= bytes.length; ++i) {
        if (i === bytes.length || bytes[i] === 0x0a) {
            const line = bytes.subarray(begin, i);
            if (line.length > 0 && line[0] !== 0x23 /* '#' */) {
                lines.push(line);
            }
            begin = i + 1;
        }
    }
    return lines;
}

// Node's view in our shape. Node reports "" both for an absent and for an empty host, query and
// fragment, so those are read from the serialization: a host follows "scheme://", the first '#'
// starts the fragment and the first '?' before it starts the query (both are percent-encoded
// anywhere else).
function nodeParse(input) {
    let url;
    try {
        url = new URL(input);
    } catch {
        return { ok: false };
    }
    const href = url.href;
    const scheme = url.protocol.slice(0, -1);
    const hashAt = href.indexOf('#');
    const beforeHash = hashAt < 0 ? href : href.slice(0, hashAt);
    const queryAt = beforeHash.indexOf('?');
    const query = queryAt < 0 ? null : beforeHash.slice(queryAt + 1);
    const fragment = hashAt < 0 ? null : href.slice(hashAt + 1);
    const inconsistent = [];
    if ((query ? `?${query}` : '') !== url.search) inconsistent.push('search');
    if ((fragment ? `#${fragment}` : '') !== url.hash) inconsistent.push('hash');
    if (!href.startsWith(`${scheme}:`)) inconsistent.push('protocol');
    return {
        ok: true,
        href,
        scheme,
        username: url.username,
        password: url.password,
        host: href.startsWith('//', scheme.length + 1) ? url.hostname : null,
        port: url.port === '' ? null : Number(url.port),
        pathname: url.pathname,
        query,
        fragment,
        inconsistent,
    };
}

function main() {
    const [probePath, corpusPath] = process.argv.slice(2);
    if (!probePath || !corpusPath) {
        console.error('usage: node compare.mjs <url_probe> <corpus.txt>');
        return 2;
    }
    if (!process.version.startsWith('v20.')) {
        console.log(`note: the corpus follows Node 20; this is Node ${process.version}`);
    }
    const lines = corpusLines(corpusPath);
    const stdin = Buffer.concat(lines.flatMap((line) => [line, Buffer.from('\n')]));
    const probe = spawnSync(probePath, [], { input: stdin, maxBuffer: 64 << 20 });
    if (probe.error || probe.status !== 0) {
        console.error(`url_probe failed: ${probe.error ?? `exit status ${probe.status}`}`);
        console.error(probe.stderr.toString());
        return 1;
    }
    const results = probe.stdout.toString('utf8').split('\n').filter((line) => line !== '');
    if (results.length !== lines.length) {
        console.error(`url_probe printed ${results.length} results for ${lines.length} addresses`);
        return 1;
    }

    const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
    let failed = 0;
    lines.forEach((bytes, index) => {
        const input = decoder.decode(bytes);
        const ours = JSON.parse(results[index]);
        const node = nodeParse(input);
        const problems = [];
        if (ours.input !== input) {
            problems.push(`probe read the input as ${JSON.stringify(ours.input)}`);
        }
        if (node.inconsistent?.length) {
            problems.push(`cannot map Node's ${node.inconsistent.join(', ')}`);
        }
        for (const field of fields) {
            if (field !== 'ok' && !(node.ok && ours.ok)) continue;
            if (node[field] !== ours[field]) {
                problems.push(`${field}: node ${JSON.stringify(node[field])}, ours ` +
                              `${JSON.stringify(ours[field])}`);
            }
        }
        if (problems.length > 0) {
            ++failed;
            console.log(`MISMATCH ${JSON.stringify(input)}`);
            for (const problem of problems) console.log(`    ${problem}`);
        }
    });
    console.log(`url corpus: ${lines.length - failed} passed, ${failed} failed`);
    return failed === 0 ? 0 : 1;
}

process.exitCode = main();
