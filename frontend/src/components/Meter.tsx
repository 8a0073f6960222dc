// A level meter: 0..1 drawn as a bar.
export function Meter({ id, level, label }: { id?: string; level: number; label: string }) {
  const v = Math.max(0, Math.min(1, Number(level) || 0));
  return (
    <div class="meter" role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={100}
      aria-valuenow={Math.round(v * 100)}>
      <div id={id} style={{ width: `${Math.round(v * 100)}%` }} />
    </div>
  );
}
