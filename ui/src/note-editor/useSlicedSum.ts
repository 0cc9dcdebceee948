// A count over a text that can be summed over its slices (characters, UTF-8 bytes), taken at once
// for a text of ordinary size and over several tasks for a large one: a plain loop over 15 MB
// holds the page 60–80 ms, and the status line counts after every pause in typing.
import { useEffect, useMemo, useRef, useState } from 'react';

/** Code units counted in one task: a few milliseconds of a plain loop. */
export const SLICE_CHARS = 1 << 20;

/** Where a slice that may end at `end` ends: never between the two halves of a pair. */
function sliceEnd(text: string, end: number): number {
  if (end >= text.length) return text.length;
  const code = text.charCodeAt(end - 1);
  return code >= 0xd800 && code <= 0xdbff ? end - 1 : end;
}

/** `measure` of `text` summed over slices of at most `sliceChars` that never split a pair. */
export function slicedSum(text: string, measure: (slice: string) => number, sliceChars = SLICE_CHARS): number {
  let sum = 0;
  for (let at = 0; at < text.length; ) {
    const end = sliceEnd(text, at + sliceChars);
    sum += measure(text.slice(at, end));
    at = end;
  }
  return sum;
}

/**
 * `measure` of `text`, which must be the sum of `measure` over any cut of it between code points.
 * A text over SLICE_CHARS is measured a slice per task, the last figure answered meanwhile.
 */
export function useSlicedSum(text: string, measure: (slice: string) => number): number {
  const large = text.length > SLICE_CHARS;
  const direct = useMemo(() => (large ? null : measure(text)), [large, text, measure]);
  const [counted, setCounted] = useState<{ text: string; value: number } | null>(null);
  const last = useRef(0);

  useEffect(() => {
    if (!large) return;
    let at = 0;
    let sum = 0;
    let timer = 0;
    const step = () => {
      const end = sliceEnd(text, at + SLICE_CHARS);
      sum += measure(text.slice(at, end));
      at = end;
      if (at < text.length) timer = window.setTimeout(step, 0);
      else setCounted({ text, value: sum });
    };
    timer = window.setTimeout(step, 0);
    return () => window.clearTimeout(timer);
  }, [large, text, measure]);

  const value = direct ?? (counted !== null && counted.text === text ? counted.value : last.current);
  last.current = value;
  return value;
}
