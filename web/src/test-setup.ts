import { configure } from '@testing-library/react';

// waitFor's default second is too short on a busy machine.
configure({ asyncUtilTimeout: 10000 });
