// Panel numbers: never a number an X11 or Wayland window can have, never
// one a live panel has, and not reused at once when freed.

import * as Numbers from '../src/numbers.js';
import {check, equal, run, test, throws} from './harness.js';

test('panel numbers lie where no window number can', () => {
    const numbers = new Numbers.PanelNumbers();
    for (let i = 0; i < 1000; i++) {
        const n = numbers.take();
        // X11 resource ids have 29 bits; Wayland stable sequences count from 1.
        check(n > 0x1fffffff && n <= 0xffffffff, `${n.toString(16)} could be a window's`);
        check(Numbers.isPanelNumber(n), `${n.toString(16)} is not in the panels' range`);
    }
    check(!Numbers.isPanelNumber(0x600003) && !Numbers.isPanelNumber(42), 'a window number in the range');
});

test('a freed number comes back only after the others', () => {
    const numbers = new Numbers.PanelNumbers(3);
    const [a, b, c] = [numbers.take(), numbers.take(), numbers.take()];
    equal(new Set([a, b, c]).size, 3, 'distinct numbers');
    throws(() => numbers.take());
    numbers.give(b);
    equal(numbers.take(), b, 'the only free number');
    numbers.give(a);
    numbers.give(c);
    equal(numbers.take(), c, 'the next after the last taken');
    equal(numbers.take(), a, 'then round again');
});

await run();
