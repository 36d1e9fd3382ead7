// Calls to the server's JSON interface. The bearer token lives in
// localStorage under one key and nowhere else; nothing here writes to the
// console, so no password, token or key can end up there.
import { JsonStream } from './json_stream.js';

const TOKEN_KEY = 'velmora.token';

export function token() {
  return localStorage.getItem(TOKEN_KEY) || '';
}

export function setToken(value) {
  if (value) localStorage.setItem(TOKEN_KEY, value);
  else localStorage.removeItem(TOKEN_KEY);
}

// A refused or failed call; `message` is the server's own error text whenever
// the server gave one.
export class ApiError extends Error {
  constructor(message, status, body) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
  }
}

let onUnauthorized = () => Promise.reject(new Error('not logged in'));
// Called with the server's text when it refuses the token (401: the login
// expired or its user is gone). The handler returns a promise that settles
// once a new login is in place; the refused call is then made again, so that
// nothing the operator asked for is lost to an expired login.
export function setUnauthorizedHandler(handler) {
  onUnauthorized = handler;
}

// The token check refuses before any handler runs, so a refused call did
// nothing on the server and is safe to make again under the new login.
async function withLogin(path, attempt) {
  const sent = token();
  try {
    return await attempt();
  } catch (failure) {
    if (!(failure instanceof ApiError) || failure.status !== 401 || PUBLIC_PATHS.has(path)) throw failure;
    // A call refused under a login replaced meanwhile is made again at once.
    if (token() && token() !== sent) return attempt();
    if (token() === sent) setToken('');
    await onUnauthorized(failure.message);
    return attempt();
  }
}

const PUBLIC_PATHS = new Set(['/api/auth/login', '/api/auth/register']);

function errorText(status, data, text, method, path, contentType) {
  if (data && typeof data === 'object' && !Array.isArray(data)) {
    if (typeof data.error === 'string') return data.error;
    if (typeof data.message === 'string') return data.message;
  }
  if (contentType.includes('text/html')) {
    // Paths the server has no route for are answered with the front-end page.
    return `The server has no route ${method} ${path} (it answered ${status} with its front-end page)`;
  }
  if (text) return text;
  return `${method} ${path} failed with status ${status} and an empty reply`;
}

// A reply body already read as text.
function textBody(text) {
  return { empty: text === '', text: () => text, parse: () => JSON.parse(text) };
}

// Turns a finished exchange into the parsed reply or an ApiError. `body`
// tells whether the reply was empty, gives its text and parses it.
function settle(method, path, status, contentType, body) {
  let data = null;
  if (contentType.includes('application/json') && !body.empty) {
    try {
      data = body.parse();
    } catch {
      throw new ApiError(`The server answered ${method} ${path} with JSON it could not read`, status, body.text());
    }
  }
  if (status < 200 || status >= 300) {
    throw new ApiError(errorText(status, data, body.text(), method, path, contentType), status, data);
  }
  if (data === null) {
    const text = body.text();
    throw new ApiError(errorText(status, data, text, method, path, contentType), status, text);
  }
  return data;
}

function withQuery(path, query) {
  if (!query) return path;
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query)) {
    if (value !== undefined && value !== null && value !== '') params.set(key, String(value));
  }
  const text = params.toString();
  return text ? `${path}?${text}` : path;
}

// The body of a reply, decoded piece by piece as it arrives and, when it is
// JSON, parsed as it arrives too. For replies of many megabytes (the whole
// fleet, its links) Chromium gets there far sooner this way than through
// Response.text() and one JSON.parse at the end.
async function readBody(reply, method, path) {
  const stream = new JsonStream((reply.headers.get('content-type') || '').includes('application/json'));
  if (reply.body) {
    const reader = reply.body.getReader();
    const decoder = new TextDecoder();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        stream.push(decoder.decode(value, { stream: true }));
      }
    } catch (failure) {
      throw new ApiError(`The reply of the server to ${method} ${path} broke off: ${failure.message}`, reply.status, null);
    }
    stream.push(decoder.decode());
  }
  return { empty: stream.empty, text: () => stream.text(), parse: () => stream.finish() };
}

// One JSON call. `body` is sent as JSON when given.
export function api(method, path, options = {}) {
  return withLogin(path, () => call(method, path, options));
}

async function call(method, path, { body, query } = {}) {
  const headers = {};
  const current = token();
  if (current && !PUBLIC_PATHS.has(path)) headers.Authorization = `Bearer ${current}`;
  const init = { method, headers };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let reply;
  try {
    reply = await fetch(withQuery(path, query), init);
  } catch (failure) {
    throw new ApiError(`The server could not be reached: ${failure.message}`, 0, null);
  }
  const received = await readBody(reply, method, path);
  return settle(method, path, reply.status, reply.headers.get('content-type') || '', received);
}

// A multipart upload of one file with progress reports (fraction 0..1).
export function upload(path, fieldName, file, onProgress) {
  return withLogin(path, () => send(path, fieldName, file, onProgress));
}

function send(path, fieldName, file, onProgress) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('POST', path);
    const current = token();
    if (current) request.setRequestHeader('Authorization', `Bearer ${current}`);
    request.upload.addEventListener('progress', (event) => {
      if (event.lengthComputable && onProgress) onProgress(event.loaded / event.total);
    });
    request.addEventListener('load', () => {
      try {
        resolve(settle('POST', path, request.status, request.getResponseHeader('content-type') || '', textBody(request.responseText)));
      } catch (failure) {
        reject(failure);
      }
    });
    request.addEventListener('error', () => reject(new ApiError('The upload could not reach the server', 0, null)));
    const form = new FormData();
    form.append(fieldName, file, file.name);
    request.send(form);
  });
}
