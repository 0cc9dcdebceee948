import { describe, expect, it } from 'vitest';

describe('ui toolchain', () => {
  it('runs under jsdom', () => {
    expect(typeof document.createElement).toBe('function');
  });
});
