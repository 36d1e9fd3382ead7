// Parses a JSON text while it arrives. The elements of an array of objects
// that is the root, or a value of the root object, are parsed in batches as
// soon as they are complete, so that most of the parse of a reply of many
// megabytes (the whole fleet, its links) is done when the last byte comes in.
// The result is the one JSON.parse gives on the whole text, and so is the
// failure: whatever this cannot follow is left to one JSON.parse of the whole
// text at the end.

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COLON = 0x3a;
const COMMA = 0x2c;
const OPEN_BRACE = 0x7b;
const CLOSE_BRACE = 0x7d;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACKET = 0x5d;

const BLANK = /^[ \t\n\r]*$/;

function isSpace(code) {
  return code === 0x20 || code === 0x0a || code === 0x0d || code === 0x09;
}

// The value of a key's text, undefined when it does not read.
function readKey(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export class JsonStream {
  // With `parse` false the text is only kept, for a reply that is no JSON.
  constructor(parse = true) {
    this.parts = [];
    this.length = 0;
    // Text not yet taken, and how far into it the scan has come.
    this.pending = '';
    this.scanned = 0;
    this.mode = parse ? 'skeleton' : 'whole';
    // The text outside the arrays taken in batches, each of those as "[]".
    this.skeleton = [];
    // [key, elements] of each array taken in batches; key null for the root.
    this.arrays = [];
    this.depth = 0;
    this.inString = false;
    this.escaped = false;
    this.keyStart = -1;
    this.key = undefined;
    this.afterColon = false;
    this.keys = new Set();
    // Inside an array taken in batches: its depth and the last comma between
    // two of its elements.
    this.arrayDepth = 0;
    this.lastComma = -1;
  }

  push(text) {
    if (text === '') return;
    this.parts.push(text);
    this.length += text.length;
    if (this.mode === 'whole') return;
    this.pending += text;
    while (this.mode === 'skeleton' ? this.scanSkeleton() : this.mode === 'elements' && this.scanElements());
  }

  // The text as it came.
  text() {
    return this.parts.join('');
  }

  get empty() {
    return this.length === 0;
  }

  // Elements parsed so far: how much of the parse is done before the end.
  get taken() {
    return this.arrays.reduce((sum, [, elements]) => sum + elements.length, 0);
  }

  // The value of the whole text; throws as JSON.parse does.
  finish() {
    if (this.mode !== 'skeleton' || this.inString || this.arrays.length === 0) return JSON.parse(this.text());
    const skeleton = JSON.parse(this.skeleton.join('') + this.pending);
    if (this.arrays[0][0] === null) return this.arrays[0][1];
    for (const [key, elements] of this.arrays) skeleton[key] = elements;
    return skeleton;
  }

  // Leaves everything to JSON.parse at the end.
  whole() {
    this.mode = 'whole';
    this.pending = '';
    this.skeleton = [];
    this.arrays = [];
  }

  // Takes `text` as elements of the current array; false when JSON.parse
  // refuses them or there are none (a comma too many).
  take(text) {
    if (BLANK.test(text)) return false;
    let batch;
    try {
      batch = JSON.parse(`[${text}]`);
    } catch {
      return false;
    }
    const elements = this.arrays[this.arrays.length - 1][1];
    for (const element of batch) elements.push(element);
    return true;
  }

  // Outside the arrays taken in batches (a few dozen characters of a reply),
  // until an array of objects opens; true when the scan goes on inside it.
  scanSkeleton() {
    const text = this.pending;
    for (let at = this.scanned; at < text.length; at += 1) {
      const code = text.charCodeAt(at);
      if (this.inString) {
        if (this.escaped) this.escaped = false;
        else if (code === BACKSLASH) this.escaped = true;
        else if (code === QUOTE) {
          this.inString = false;
          if (this.keyStart >= 0) {
            // A key given twice, or one that does not read: JSON.parse decides.
            const key = readKey(text.slice(this.keyStart, at + 1));
            this.keyStart = -1;
            if (key === undefined || this.keys.has(key)) {
              this.whole();
              return false;
            }
            this.keys.add(key);
            this.key = key;
          }
        }
        continue;
      }
      if (code === QUOTE) {
        this.inString = true;
        // In the root object, a string before its colon is a key.
        if (this.depth === 1 && !this.afterColon) this.keyStart = at;
      } else if (code === COLON) {
        if (this.depth === 1) this.afterColon = true;
      } else if (code === COMMA) {
        if (this.depth === 1) this.afterColon = false;
      } else if (code === OPEN_BRACKET && ((this.depth === 1 && this.afterColon && this.key !== undefined) || (this.depth === 0 && this.arrays.length === 0))) {
        let next = at + 1;
        while (next < text.length && isSpace(text.charCodeAt(next))) next += 1;
        if (next === text.length) {
          // Whether objects follow is known with the next piece.
          this.scanned = at;
          return false;
        }
        this.depth += 1;
        if (text.charCodeAt(next) === OPEN_BRACE) {
          this.skeleton.push(text.slice(0, at + 1));
          this.arrays.push([this.depth === 1 ? null : this.key, []]);
          this.key = undefined;
          this.arrayDepth = this.depth;
          this.lastComma = -1;
          this.pending = text.slice(at + 1);
          this.scanned = 0;
          this.mode = 'elements';
          return true;
        }
      } else if (code === OPEN_BRACE || code === OPEN_BRACKET) {
        this.depth += 1;
      } else if (code === CLOSE_BRACE || code === CLOSE_BRACKET) {
        this.depth -= 1;
      }
    }
    this.scanned = text.length;
    return false;
  }

  // Inside an array of objects: finds the commas between its elements and
  // its end; the complete elements go to JSON.parse in one batch a piece.
  scanElements() {
    const text = this.pending;
    const { arrayDepth } = this;
    let { depth, inString, escaped, lastComma } = this;
    let at = this.scanned;
    let end = -1;
    for (; at < text.length; at += 1) {
      const code = text.charCodeAt(at);
      if (inString) {
        if (escaped) escaped = false;
        else if (code === BACKSLASH) escaped = true;
        else if (code === QUOTE) inString = false;
      } else if (code === QUOTE) {
        inString = true;
      } else if (code === COMMA) {
        if (depth === arrayDepth) lastComma = at;
      } else if (code === OPEN_BRACE || code === OPEN_BRACKET) {
        depth += 1;
      } else if (code === CLOSE_BRACE || code === CLOSE_BRACKET) {
        depth -= 1;
        if (depth < arrayDepth) {
          end = at;
          break;
        }
      }
    }
    this.depth = depth;
    this.inString = inString;
    this.escaped = escaped;
    if (end >= 0) {
      // The array is complete; its closing bracket is the skeleton's again.
      if (!this.take(text.slice(0, end))) {
        this.whole();
        return false;
      }
      this.pending = text.slice(end);
      this.scanned = 1;
      this.mode = 'skeleton';
      return true;
    }
    if (lastComma >= 0) {
      if (!this.take(text.slice(0, lastComma))) {
        this.whole();
        return false;
      }
      this.pending = text.slice(lastComma + 1);
      at -= lastComma + 1;
      lastComma = -1;
    }
    this.scanned = at;
    this.lastComma = lastComma;
    return false;
  }
}
