import { act, render, screen, waitFor } from '@testing-library/react';
import type { ReactElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { lazyPart, usePart, type LazyPart } from './lazyPart';

type Part = { Shown: () => ReactElement };

function Host({ part, wanted }: { part: LazyPart<Part>; wanted: boolean }) {
  const loaded = usePart(part, wanted);
  return loaded ? <loaded.Shown /> : <p>not yet</p>;
}

const module: Part = { Shown: () => <p>the part</p> };

describe('a part kept out of the start-up script', () => {
  it('is fetched once, when first wanted, and stays once in', async () => {
    const fetch = vi.fn(() => Promise.resolve(module));
    const part = lazyPart(fetch);
    const view = render(<Host part={part} wanted={false} />);
    expect(fetch).not.toHaveBeenCalled();
    view.rerender(<Host part={part} wanted />);
    await screen.findByText('the part');
    // No longer wanted (a window closing): still drawn, so it can play its way out.
    view.rerender(<Host part={part} wanted={false} />);
    expect(screen.getByText('the part')).toBeDefined();
    await part.load();
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it('preloaded, it is drawn in the very render that first wants it', async () => {
    const part = lazyPart(() => Promise.resolve(module));
    await part.load();
    render(<Host part={part} wanted />);
    expect(screen.getByText('the part')).toBeDefined();
  });

  it('a fetch that failed is tried again when the part is wanted again', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fetch = vi.fn<() => Promise<Part>>().mockRejectedValueOnce(new Error('gone')).mockResolvedValue(module);
    const part = lazyPart(fetch);
    const view = render(<Host part={part} wanted />);
    await waitFor(() => expect(error).toHaveBeenCalled());
    expect(screen.getByText('not yet')).toBeDefined();
    view.rerender(<Host part={part} wanted={false} />);
    await act(async () => view.rerender(<Host part={part} wanted />));
    await screen.findByText('the part');
    expect(fetch).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });
});
