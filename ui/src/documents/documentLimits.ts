// The picture limits of an imported document, apart from the texts that tell them, so that a
// converter's worker can hold them without the page's translations.
export const MAX_DOCUMENT_IMAGES = 200;
export const MAX_DOCUMENT_IMAGE_BYTES = 20_971_520;
export const MAX_DOCUMENT_IMAGES_TOTAL = 67_108_864;
