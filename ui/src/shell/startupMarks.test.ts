import { afterEach, describe, expect, it } from 'vitest';
import { markStartup } from './startupMarks';

describe('markStartup', () => {
  afterEach(() => performance.clearMarks());

  it('keeps the first moment of each name: a view rendered again does not move it', () => {
    markStartup('view-loaded-main');
    const first = performance.getEntriesByName('main-view-loaded-main');
    markStartup('view-loaded-main');
    markStartup('list-in');
    expect(performance.getEntriesByName('main-view-loaded-main')).toHaveLength(1);
    expect(performance.getEntriesByName('main-view-loaded-main')[0].startTime).toBe(first[0].startTime);
    expect(performance.getEntriesByName('main-list-in')).toHaveLength(1);
  });
});
