// Identity the page shows: the brand text and the logo the launcher serves at this path.

export const PRODUCT_NAME = 'DuneKIT';
export const LOGO_SRC = '/logo_clear.png';
