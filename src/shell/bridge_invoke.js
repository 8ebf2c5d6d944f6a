// The page's one way to call the shell: window.orvanteInvoke(key, args), a promise of the
// answer, rejected with an Error whose `status` says why (400, 403, 500, 501). The program runs
// this expression, called with its transport, before any script of every document.
//   "fetch":    a POST on the bridge's scheme; the engine's Origin header names the caller.
//   "webview2": a web message on the top document's channel; the runtime names the sender.
(transport) => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'orvanteInvoke')) {
    return;
  }
  const failure = (status, text) => Object.assign(new Error(String(text)), {status});
  const refused = (key) => failure(403, 'Command ' + key + ' not allowed by ACL');

  const by_fetch = () => {
    const send = window.fetch.bind(window);
    return (key, args, body) =>
      send('orvante-ipc://localhost/' + encodeURIComponent(key), {method: 'POST', body}).then((response) =>
        response.json().then((answer) => {
          if (!response.ok) {
            throw failure(response.status, answer.error);
          }
          return answer;
        }));
  };

  // Only the top document's messages name their sender, so a frame calls through the top
  // document when it may script it (the same origin), and is refused when it may not.
  const through_top = () => (key, args) => {
    let top_invoke;
    try {
      top_invoke = window.top.orvanteInvoke;
    } catch (not_same_origin) {
      top_invoke = undefined;
    }
    if (typeof top_invoke !== 'function') {
      return Promise.reject(refused(key));
    }
    // The top document's errors are of its realm; the caller gets its own.
    return new Promise((resolve, reject) => {
      top_invoke(key, args).then(resolve, (error) => reject(failure(error.status, error.message)));
    });
  };

  const by_web_message = () => {
    const channel = window.chrome && window.chrome.webview;
    if (!channel) {
      return (key) => Promise.reject(refused(key));
    }
    const post = channel.postMessage.bind(channel);
    const words = new Uint8Array(16);
    window.crypto.getRandomValues(words);
    // Names this document, so that nothing meant for another one is taken for its own.
    const token = Array.from(words, (b) => b.toString(16).padStart(2, '0')).join('');
    const pending = new Map();
    let next_id = 1;
    channel.addEventListener('message', (message) => {
      const data = message.data && message.data['orvante-ipc'];
      if (!data || data.token !== token) {
        return;
      }
      if (data.event) {
        window.dispatchEvent(new CustomEvent('orvante-event', {detail: data.event}));
        return;
      }
      const call = pending.get(data.id);
      if (!call) {
        return;
      }
      pending.delete(data.id);
      if (data.status === 200) {
        call.resolve(data.body);
      } else {
        call.reject(failure(data.status, data.body && data.body.error));
      }
    });
    return (key, args, body) => {
      const id = next_id++;
      return new Promise((resolve, reject) => {
        pending.set(id, {resolve, reject});
        post('orvante-ipc ' + token + ' ' + id + ' /' + encodeURIComponent(key) + ' ' + body);
      });
    };
  };

  let call;
  if (transport === 'fetch') {
    call = by_fetch();
  } else if (window !== window.top) {
    call = through_top();
  } else {
    call = by_web_message();
  }
  const invoke = (key, args) => {
    const name = String(key);
    let body;
    try {
      body = JSON.stringify(args === undefined ? {} : args);
    } catch (unreadable) {
      return Promise.reject(failure(400, name + ': the arguments are not JSON: ' + unreadable));
    }
    return call(name, args, body);
  };
  Object.defineProperty(window, 'orvanteInvoke', {value: invoke});
}
