// The owner's view of the machine the service runs on: memory, the disk and watched folders
// (the second one never exists, so the panel's missing-folder line has a case).
import { freemem, tmpdir, totalmem } from 'node:os';
import { mkdtempSync, readdirSync, rmSync, statSync, statfsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

function folderFigures(path) {
  let size = 0;
  let files = 0;
  let dirs = 0;
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, entry.name);
      if (entry.isDirectory()) {
        dirs += 1;
        walk(p);
      } else if (entry.isFile()) {
        files += 1;
        size += statSync(p).size;
      }
    }
  };
  walk(path);
  return { size_bytes: size, file_count: files, directory_count: dirs };
}

export function register({ router, state }) {
  const uploads = mkdtempSync(join(tmpdir(), 'corvane-dev-uploads-'));
  writeFileSync(join(uploads, 'readme.txt'), 'uploads of the dev service\n');
  (state.onClose ??= []).push(() => rmSync(uploads, { recursive: true, force: true }));

  router.get('/api/admin/server-resources', () => {
    const total = totalmem();
    const used = total - freemem();
    const fs = statfsSync('/');
    const diskTotal = fs.blocks * fs.bsize;
    const available = fs.bavail * fs.bsize;
    const diskUsed = diskTotal - fs.bfree * fs.bsize;
    const missing = join(uploads, 'backups-missing');
    return {
      server_mode: 'dev-service',
      sampled_at: new Date(state.now()).toISOString(),
      memory: { used_bytes: used, total_bytes: total, usage_percent: (used / total) * 100 },
      server_disk: { used_bytes: diskUsed, total_bytes: diskTotal, available_bytes: available, usage_percent: diskTotal ? (diskUsed / diskTotal) * 100 : 0, mount_point: '/' },
      resource_paths: [
        { id: 'uploads', title: 'Загрузки', path: uploads, exists: true, ...folderFigures(uploads) },
        { id: 'backups', title: 'Резервные копии', path: missing, exists: false, size_bytes: 0, file_count: 0, directory_count: 0 },
      ],
    };
  }, { auth: 'super-admin', textErrors: true });
}
