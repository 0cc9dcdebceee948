import { configure } from '@testing-library/dom';

// waitFor is a limit, not a wait: the suites run beside the end-to-end files, where a view's
// first render alone can take longer than the library's default second.
configure({ asyncUtilTimeout: 10000 });
