import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// waitFor's default second is too short on a busy machine.
configure({ asyncUtilTimeout: 10000 });

// Every rendered tree is unmounted after its test, so no timer of a hook left mounted fires
// after the test file's window has gone.
afterEach(cleanup);
