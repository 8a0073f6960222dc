// One stored image of a visual entry, fetched when asked for: images are up to 512 KiB each.
import { useState } from 'preact/hooks';
import { actionLogImage } from '../api';
import type { ActionLogAttachment } from '../types';

export function AttachmentImage({ entryId, attachment }: { entryId: string; attachment: ActionLogAttachment }) {
  const [url, setUrl] = useState('');
  const [error, setError] = useState('');
  const label = attachment.label || 'Image';
  if (url) return <img class="log-image" src={url} alt={label} width={attachment.width} height={attachment.height} />;
  return (
    <span class="log-attachment">
      <button type="button" class="show-image" onClick={() => {
        actionLogImage(entryId, attachment.id).then((u) => { setError(''); setUrl(u); }, (e) => setError(String(e.message || e)));
      }}>Show {label.toLowerCase()} ({attachment.width}×{attachment.height})</button>
      {error && <span class="error" role="alert">{error}</span>}
    </span>
  );
}
