import { defaultSchema, type Options } from 'rehype-sanitize';

const base = defaultSchema.attributes ?? {};

/**
 * GitHub's schema, plus the few presentational tags and attributes notes commonly carry, and the
 * alert marker so that alerts written in raw HTML keep their box.
 */
export const previewSanitizeSchema: Options = {
  ...defaultSchema,
  tagNames: [...(defaultSchema.tagNames ?? []), 'mark', 'center', 'font', 'u', 'abbr'],
  attributes: {
    ...base,
    '*': [...(base['*'] ?? []), 'style', 'className', 'data-alert-type', 'dataAlertType'],
    font: [...(base.font ?? []), 'color', 'size', 'face'],
    abbr: [...(base.abbr ?? []), 'title'],
  },
};
